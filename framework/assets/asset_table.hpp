// The embedded web interface: files stored brotli-compressed by path, the CSP
// hashes of its scripts, and the inline hashes of each page. Generated at build
// time from web/dist (tools/asset_gen.cpp); read-only for the life of the
// process.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/bytes.hpp"
#include "framework/core/result.hpp"

namespace tavu::assets {

struct AssetEntry {
  std::string_view path;    // "/index.html", "/assets/app-1a2b.js"
  std::string_view packed;  // brotli-compressed bytes
};

struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;  // CSP sources of the page's inline scripts and styles
};

class AssetTable {
 public:
  AssetTable() = default;
  AssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes,
             std::span<const PageHashes> pages);

  // The compressed bytes stored under exactly this path.
  std::optional<std::string_view> get(std::string_view path) const;
  std::vector<std::string_view> paths() const;
  size_t size() const { return entries_.size(); }

  // "'sha256-<base64>'" of every script file, over its plain bytes.
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }
  // The inline hashes of a page, if the table knows the page.
  std::optional<std::span<const std::string_view>> page_hashes(std::string_view page) const;

 private:
  std::vector<AssetEntry> entries_;  // sorted by path
  std::span<const std::string_view> script_hashes_;
  std::vector<PageHashes> pages_;  // sorted by path
};

// The path that serves a request: as requested, then with ".html", then with
// "/index.html", and last "/index.html" itself. None only when the table has
// no "/index.html" either.
std::optional<std::string> resolve_asset_path(const AssetTable& table, std::string_view path);

Result<Bytes> brotli_decode(std::string_view packed);

// Content-Type by the path's extension.
std::string_view content_type_for(std::string_view path);

// Directive name -> space-separated sources.
using CspDirectives = std::map<std::string, std::string>;

// The policy of a served page: every directive, the table's script hashes and
// the page's own hashes added to script-src.
std::string content_security_policy(const CspDirectives& directives,
                                    std::span<const std::string_view> script_hashes,
                                    std::span<const std::string_view> page_hashes);

struct ServedAsset {
  std::string path;  // the table path that answered
  std::string content_type;
  Bytes body;                      // plain bytes
  std::optional<std::string> csp;  // HTML pages only
};

// Everything the asset origin answers for one request path.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view path,
                                const CspDirectives& policy);

}  // namespace tavu::assets
