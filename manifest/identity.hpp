// The program's identity: compiled in, never read from disk.
#pragma once

namespace tavu::manifest {

inline constexpr const char* PRODUCT_NAME = "quodrix";
inline constexpr const char* VERSION = "0.1.61";
inline constexpr const char* IDENTIFIER = "ai.quodrix.tavu";
inline constexpr const char* PACKAGE_NAME = "quodrix-tavu";

// Hosts that belong to the maker and its services.
inline constexpr const char* MAKER_DOMAIN = "quodrix.ai";
inline constexpr const char* API_HOST = "api.quodrix.ai";
inline constexpr const char* CLOUD_API_DOMAIN = "googleapis.com";
inline constexpr const char* REALTIME_DB_DOMAIN = "firebaseio.com";
inline constexpr const char* AUTH_DOMAIN = "firebaseapp.com";
inline constexpr const char* STORAGE_DOWNLOAD_HOST = "firebasestorage.googleapis.com";

}  // namespace tavu::manifest
