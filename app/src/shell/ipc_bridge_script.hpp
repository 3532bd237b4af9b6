#pragma once

#include <string>
#include <string_view>

namespace brivex_studio_lib::shell {

// The name of the script message channel the bridge posts to.
inline constexpr std::string_view kIpcChannel = "brivex";

// The script injected at document start into the main frame. It defines
// window.__BRIVEX_IPC__ = { invoke(cmd, args) -> Promise, addCallback(fn, once) -> id,
// removeCallback(id) } and signs every call with `token`, which only this script knows, so a
// frame of another origin cannot pass a call off as the page's.
std::string ipc_bridge_script(std::string_view token);

}  // namespace brivex_studio_lib::shell
