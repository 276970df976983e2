/*
 * Serves the embedded web assets. The constructor copies the generated entries and pages, drops
 * padding rows with an empty path, and sorts both by path so that get and page_hashes can
 * binary-search them. serve_asset chains the other functions: resolve_asset_path picks the table
 * path that answers, brotli_decode inflates its packed bytes, and content_type_for picks a type
 * from the extension. Only text/html answers get a CSP, built from the directives plus the table's
 * and the page's hashes. The script hash span is a view, so its storage must outlive the table.
 */
#include "framework/assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "framework/text/ascii.hpp"

namespace tavu::assets {

AssetTable::AssetTable(std::span<const AssetEntry> entries,
                       std::span<const std::string_view> script_hashes,
                       std::span<const PageHashes> pages)
    : entries_(entries.begin(), entries.end()),
      script_hashes_(script_hashes),
      pages_(pages.begin(), pages.end()) {
  // The generator pads empty arrays with one empty entry.
  std::erase_if(entries_, [](const AssetEntry& e) { return e.path.empty(); });
  std::erase_if(pages_, [](const PageHashes& p) { return p.path.empty(); });
  // get and page_hashes rely on lower_bound, which needs this path order; duplicate paths are
  // kept, and a lookup finds one of them.
  std::sort(entries_.begin(), entries_.end(),
            [](const AssetEntry& a, const AssetEntry& b) { return a.path < b.path; });
  std::sort(pages_.begin(), pages_.end(),
            [](const PageHashes& a, const PageHashes& b) { return a.path < b.path; });
}

std::optional<std::string_view> AssetTable::get(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  // lower_bound gives the first entry not less than path, so an absent path lands on a greater one
  // or the end, hence the equality check.
  if (it == entries_.end() || it->path != path) return std::nullopt;
  return it->packed;
}

std::vector<std::string_view> AssetTable::paths() const {
  std::vector<std::string_view> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.path);
  return out;
}

std::optional<std::span<const std::string_view>> AssetTable::page_hashes(
    std::string_view page) const {
  auto it = std::lower_bound(pages_.begin(), pages_.end(), page,
                             [](const PageHashes& e, std::string_view p) { return e.path < p; });
  if (it == pages_.end() || it->path != page) return std::nullopt;
  return it->hashes;
}

std::optional<std::string> resolve_asset_path(const AssetTable& table, std::string_view path) {
  std::string p(path);
  // Returns the first candidate present, e.g. "/about" tries "/about", "/about.html",
  // "/about/index.html", then "/index.html"; any unknown path thus falls back to the root page.
  for (std::string candidate : {p, p + ".html", p + "/index.html", std::string("/index.html")}) {
    if (table.get(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<Bytes> brotli_decode(std::string_view packed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return fail("brotli decoder unavailable");
  Bytes out;
  // Starting size is four times the input, at least 4096 bytes, e.g. 10,000 packed bytes start
  // with a 40,000-byte buffer.
  out.resize(std::max<size_t>(packed.size() * 4, 4096));
  size_t avail_in = packed.size();
  auto* next_in = reinterpret_cast<const uint8_t*>(packed.data());
  size_t produced = 0;
  BrotliDecoderResult r;
  for (;;) {
    size_t avail_out = out.size() - produced;
    auto* next_out = reinterpret_cast<uint8_t*>(out.data()) + produced;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // avail_out is what the call left unused of the buffer, so this is the total written; the
    // decoder keeps its input position in next_in and avail_in across passes.
    produced = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // Doubles the buffer; the next pass points next_out just past the bytes already produced.
      out.resize(out.size() * 2);
      continue;
    }
    break;
  }
  BrotliDecoderDestroyInstance(st);
  // Any other result, including a stream that ends early, is reported as corrupt; the decoder is
  // destroyed before either return.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return fail("corrupt brotli data in the asset table");
  out.resize(produced);
  return out;
}

std::string_view content_type_for(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // No dot, or the last dot sits in a directory name such as "/v1.2/readme", gives the generic
  // type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Lowered so that "/logo.PNG" maps to image/png; only the last extension counts, so "/a.tar.gz"
  // looks up "gz" and falls back to octet-stream.
  std::string ext = text::ascii_lowered(std::string(path.substr(dot + 1)));
  static const std::map<std::string, std::string_view, std::less<>> TYPES = {
      {"html", "text/html"},        {"htm", "text/html"},     {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},      {"json", "application/json"},
      {"map", "application/json"},  {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
      {"webp", "image/webp"},       {"ico", "image/x-icon"},  {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},      {"otf", "font/otf"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},    {"pdf", "application/pdf"},
      {"xml", "application/xml"},
  };
  auto it = TYPES.find(ext);
  return it == TYPES.end() ? std::string_view("application/octet-stream") : it->second;
}

std::string content_security_policy(const CspDirectives& directives,
                                    std::span<const std::string_view> script_hashes,
                                    std::span<const std::string_view> page_hashes) {
  std::string out;
  // Directives come out in map order, sorted by name, joined with "; "; one with empty sources is
  // written as its name alone.
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    if (!sources.empty()) out += ' ' + sources;
    // Hashes join only script-src, and only if the policy has it, e.g. {"script-src": "'self'"}
    // with hash 'sha256-A' gives "script-src 'self' 'sha256-A'".
    if (name == "script-src") {
      for (auto h : script_hashes) out.append(" ").append(h);
      for (auto h : page_hashes) out.append(" ").append(h);
    }
  }
  return out;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view path,
                                const CspDirectives& policy) {
  auto resolved = resolve_asset_path(table, path);
  if (!resolved) return fail("asset not found: " + std::string(path));
  // The dereference holds because resolve_asset_path only returns paths that get found.
  auto plain = brotli_decode(*table.get(*resolved));
  if (!plain) return std::move(plain).take_error();
  ServedAsset a;
  a.path = *resolved;
  a.content_type = std::string(content_type_for(a.path));
  a.body = std::move(plain).value();
  if (a.content_type == "text/html") {
    // A page the table does not list gets an empty span, so only the table-wide script hashes are
    // added.
    auto page = table.page_hashes(a.path);
    a.csp = content_security_policy(policy, table.script_hashes(),
                                    page ? *page : std::span<const std::string_view>());
  }
  return a;
}

}  // namespace tavu::assets
