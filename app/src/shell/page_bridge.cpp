/*
 * Connects the page's script channel to the native side. attach injects the bridge script with a
 * random token and registers a reply-capable handler. on_message unpacks each message into a Reply
 * that wraps the answer in an ok or err envelope, and handle_call routes it. Names without
 * "plugin:" go to the native commands; plugin names pass the manifest's permission list and go to
 * a registered facility. A call is local only when it carries the token and the view's current
 * address is one of the application's own pages.
 */
#include "page_bridge.hpp"

#include <cstdio>
#include <random>
#include <string_view>

#include "development_address.hpp"
#include "gobject_ptr.hpp"
#include "ipc_bridge_script.hpp"

namespace brivex_studio_lib::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Draws 32 hex digits, four bits each from std::random_device, giving a 128-bit token per bridge.
std::string random_token() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token += kHex[device() & 15];
  return token;
}

// Yields an empty string when the property is missing or not a string, so a malformed message
// reads as an empty command.
std::string json_string_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  char* text = jsc_value_to_string(value.get());
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace

PageBridge::PageBridge(const AppManifest& manifest, std::shared_ptr<NativeCommands> commands,
                       std::string development_url)
    : manifest_(manifest),
      commands_(std::move(commands)),
      development_url_(std::move(development_url)),
      token_(random_token()) {}

void PageBridge::add_facility(std::string name, std::shared_ptr<Facility> facility) {
  facilities_.emplace(std::move(name), std::move(facility));
}

void PageBridge::attach(WebKitUserContentManager* content) {
  const std::string script_text = ipc_bridge_script(token_);
  WebKitUserScript* script = webkit_user_script_new(
      script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string channel(kIpcChannel);
  // Registered with a reply, so on_message can answer the page's promise later instead of at once.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(),
                                                                         nullptr);
  const std::string signal = "script-message-with-reply-received::" + channel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&PageBridge::on_message), this);
}

bool PageBridge::page_is_local() const {
  // With no served view yet, or no address, no call counts as local.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && is_own_page(development_url_, uri);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer self) {
  auto* bridge = static_cast<PageBridge*>(self);
  JSCContext* context = jsc_value_get_context(message);
  // The context and the reply each get a reference because an async command may deliver long after
  // this handler returns. deliver drops both once it has answered.
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  auto deliver = [context, reply](bool succeeded, std::string text) {
    const std::string envelope =
        succeeded ? "{\"ok\":" + text + "}" : "{\"err\":" + json_quote(text) + "}";
    GObjectPtr<JSCValue> value(jsc_value_new_string(context, envelope.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };

  std::string command;
  std::string args = "{}";
  bool bytes = false;
  bool signed_by_page = false;
  if (jsc_value_is_object(message)) {
    command = json_string_property(message, "cmd");
    args = json_string_property(message, "args");
    GObjectPtr<JSCValue> bytes_value(jsc_value_object_get_property(message, "bytes"));
    bytes = bytes_value && jsc_value_to_boolean(bytes_value.get());
    // Only the injected script of the main frame knows the token.
    signed_by_page = json_string_property(message, "token") == bridge->token_;
  }
  // An absent or empty argument text becomes "{}", the same default the script sends.
  if (args.empty()) args = "{}";
  Reply answer(command, std::move(deliver));
  try {
    bridge->handle_call(std::move(command), std::move(args), bytes,
                        signed_by_page && bridge->page_is_local(), std::move(answer));
  } catch (const std::exception& e) {
    // A handler that threw: the moved-from Reply already answered "ended without an answer".
    std::fprintf(stderr, "page call failed: %s\n", e.what());
  } catch (...) {
    std::fputs("page call failed\n", stderr);
  }
  // TRUE claims the message, so WebKit waits for this reply instead of answering it itself.
  return TRUE;
}

void PageBridge::handle_call(std::string command, std::string args_json, bool bytes_payload,
                             bool local, Reply reply) {
  if (!command.starts_with(kPluginPrefix)) {
    // Native commands are open to any local page; a remote caller gets a refusal and no effect.
    if (!local) {
      reply.fail("Command " + command + " refused: the calling page is not served by briVex");
      return;
    }
    NativeCall call{command, std::move(args_json), bytes_payload};
    bool known = false;
    try {
      known = commands_ && commands_->invoke(call, reply);
    } catch (const std::exception& e) {
      reply.fail(std::string("Command ") + command + " failed: " + e.what());
      return;
    } catch (...) {
      reply.fail("Command " + command + " failed");
      return;
    }
    // A dispatcher that reported the name unknown but still answered is not answered twice.
    if (!known && !reply.answered()) reply.fail("Command " + command + " not found");
    return;
  }
  if (auto allowed = manifest_.permissions->check(command, manifest_.window.label, local);
      !allowed) {
    reply.fail(allowed.error());
    return;
  }
  // For "plugin:updater|check", rest is "updater|check", the facility key is "updater" and the
  // command handed over is "check".
  const std::string_view rest = std::string_view(command).substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  if (const auto it = facilities_.find(rest.substr(0, bar)); it != facilities_.end()) {
    it->second->invoke(rest.substr(bar + 1), std::move(args_json), std::move(reply));
    return;
  }
  reply.fail(reply.command() + " is not available in this window shell");
}

}  // namespace brivex_studio_lib::shell
