// Build-time generator of embedded data.
//
//   tavu-asset-gen table DIST_DIR OUT.cpp FUNCTION
//     Turns a built web interface into an asset table: every file under
//     DIST_DIR brotli-compressed under its path ("/index.html", "/assets/..."),
//     the CSP source expression "'sha256-<base64>'" of every script file's
//     plain bytes, and the per-page hash map (no page of ours carries inline
//     scripts or styles, so each page maps to an empty list).
//
//   tavu-asset-gen blob FILE OUT.cpp FUNCTION
//     Embeds one file's bytes as they are (the icon, the page scripts).
//
// The output defines `FUNCTION` inside namespace tavu::generated.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string brotli(const std::string& plain) {
  size_t out_size = BrotliEncoderMaxCompressedSize(plain.size());
  if (out_size == 0) out_size = plain.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                             &out_size, reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::string script_hash(const std::string& plain) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(plain.data(), plain.size(), digest, &len, EVP_sha256(), nullptr)) {
    throw std::runtime_error("sha256 failed");
  }
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// Bytes as a C++ string literal, split in lines; octal escapes keep it valid
// for any byte value.
void write_literal(std::ostream& out, const std::string& bytes) {
  out << "\n    \"";
  size_t col = 0;
  bool last_octal = false;
  for (unsigned char c : bytes) {
    if (col >= 100) {
      out << "\"\n    \"";
      col = 0;
      last_octal = false;
    }
    if (c == '"' || c == '\\') {
      out << '\\' << c;
      col += 2;
      last_octal = false;
    } else if (c >= 0x20 && c < 0x7f && c != '?' && !(last_octal && c >= '0' && c <= '7')) {
      out << c;
      col += 1;
      last_octal = false;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out << buf;
      col += 4;
      last_octal = true;
    }
  }
  out << "\"";
}

bool is_script(const fs::path& p) {
  auto ext = p.extension().string();
  return ext == ".js" || ext == ".mjs";
}

bool is_page(const fs::path& p) { return p.extension().string() == ".html"; }

int make_table(const fs::path& dist, const fs::path& out_path, const std::string& fn) {
  struct Entry {
    std::string path, packed;
  };
  std::vector<Entry> entries;
  std::vector<std::string> hashes, pages;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    // Appended: GCC 12 at -O3 warns falsely (-Wrestrict) on "/" + std::string&&.
    std::string rel = "/";
    rel += fs::relative(f, dist).generic_string();
    std::string plain = read_file(f);
    if (is_script(f)) hashes.push_back(script_hash(plain));
    if (is_page(f)) pages.push_back(rel);
    entries.push_back({rel, brotli(plain)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });

  std::ostringstream out;
  out << "// Generated from " << dist.filename().string() << " by tavu-asset-gen; do not edit.\n"
      << "#include \"framework/assets/asset_table.hpp\"\n\n"
      << "namespace tavu::generated {\nnamespace {\n"
      << "using namespace std::string_view_literals;\n"
      << "constexpr assets::AssetEntry ENTRIES[] = {\n";
  for (const auto& e : entries) {
    out << "  {\"" << e.path << "\"sv,";
    write_literal(out, e.packed);
    out << "sv},\n";
  }
  if (entries.empty()) out << "  {\"\"sv, \"\"sv},\n";
  out << "};\nconstexpr std::string_view SCRIPT_HASHES[] = {\n";
  for (const auto& h : hashes) out << "  \"" << h << "\"sv,\n";
  if (hashes.empty()) out << "  \"\"sv,\n";
  out << "};\nconstexpr assets::PageHashes PAGES[] = {\n";
  for (const auto& p : pages) out << "  {\"" << p << "\"sv, {}},\n";
  if (pages.empty()) out << "  {\"\"sv, {}},\n";
  out << "};\n}  // namespace\n\n"
      << "assets::AssetTable " << fn << "() {\n"
      << "  return assets::AssetTable(std::span(ENTRIES, " << entries.size()
      << "), std::span(SCRIPT_HASHES, " << hashes.size() << "), std::span(PAGES, " << pages.size()
      << "));\n}\n\n"
      << "}  // namespace tavu::generated\n";

  std::ofstream o(out_path, std::ios::binary);
  o << out.str();
  return o ? 0 : 1;
}

int make_blob(const fs::path& file, const fs::path& out_path, const std::string& fn) {
  std::string bytes = read_file(file);
  std::ostringstream out;
  out << "// Generated from " << file.filename().string() << " by tavu-asset-gen; do not edit.\n"
      << "#include <string_view>\n\n"
      << "namespace tavu::generated {\n\n"
      << "std::string_view " << fn << "() {\n  static constexpr char DATA[] =";
  write_literal(out, bytes);
  out << ";\n  return std::string_view(DATA, " << bytes.size() << ");\n}\n\n"
      << "}  // namespace tavu::generated\n";
  std::ofstream o(out_path, std::ios::binary);
  o << out.str();
  return o ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: tavu-asset-gen table DIST_DIR OUT.cpp FUNCTION\n"
                 "       tavu-asset-gen blob FILE OUT.cpp FUNCTION\n";
    return 2;
  }
  try {
    std::string mode = argv[1];
    if (mode == "table") return make_table(argv[2], argv[3], argv[4]);
    if (mode == "blob") return make_blob(argv[2], argv[3], argv[4]);
  } catch (const std::exception& e) {
    std::cerr << "tavu-asset-gen: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "tavu-asset-gen: unknown mode\n";
  return 2;
}
