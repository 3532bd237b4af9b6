#pragma once

// The persistence module: configuration folder, private writes, secrets and the three stores.
#include "state/auth_store.hpp"
#include "state/config_dir.hpp"
#include "state/private_file.hpp"
#include "state/recording_folder.hpp"
#include "state/secret_store.hpp"
#include "state/session_config.hpp"
#include "state/station_cache.hpp"
