// Parse speed over 10,000 realistic addresses (and the same number of
// references resolved against a base). Prints ns per address; never fails
// on timing.
//
//   bench_url [--write-corpus FILE]
// With --write-corpus the corpus is also written out, one address per line
// (references as "ref<TAB>base"), for bench/url/node_bench.js.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "framework/url/url.hpp"

using tavu::url::Url;

namespace {

// Builds n addresses from random picks; repeated entries weight the draw. Schemes come out https
// 3/6, http 2/6 and upper-case HTTPS 1/6; the query is empty 3/10 and the fragment 4/7. One in 50
// addresses gets user info, one in 20 a port, and each gets 1 to 5 path segments, including dot
// segments, a space and non-ASCII text.
std::vector<std::string> make_corpus(std::mt19937& rng, size_t n) {
  const char* schemes[] = {"https", "https", "https", "http", "http", "HTTPS"};
  const char* hosts[] = {
      "www.mevzuat.gov.tr",
      "karararama.yargitay.gov.tr",
      "www.resmigazete.gov.tr",
      "dergipark.org.tr",
      "tez.yok.gov.tr",
      "www.anayasa.gov.tr",
      "kararlarbilgibankasi.anayasa.gov.tr",
      "www.example.com",
      "files.example.org",
      "cdn.jsdelivr.net",
      "scholar.example.edu",
      "www.Barobirlik.org.tr",
      "hukuk.bilgi.edu.tr",
      "docs.example.co.uk",
      "api.example.io",
      "a.b.c.example.net",
      "örnek-hukuk.com.tr",
      "içtihat.example",
      "127.0.0.1",
      "10.0.0.12",
      "[2001:db8::1]",
      "localhost",
  };
  const char* segs[] = {"mevzuat",
                        "MevzuatMetin",
                        "1.5.5237.pdf",
                        "eskiler",
                        "2020",
                        "01",
                        "20200101-1.htm",
                        "karar",
                        "arama",
                        "index.html",
                        "tezler",
                        "UlusalTezMerkezi",
                        "TezGoster",
                        "download",
                        "article",
                        "file",
                        "3094561",
                        "pdf",
                        "Ceza%20Hukuku",
                        "dosya.pdf",
                        "..",
                        ".",
                        "a b",
                        "ürün",
                        "v1",
                        "docs"};
  const char* queries[] = {"",
                           "",
                           "",
                           "?id=12345",
                           "?q=ceza+hukuku&page=2",
                           "?MevzuatNo=5237&MevzuatTur=1",
                           "?tab=karar&sira=3",
                           "?utm_source=x&utm_medium=y",
                           "?key=a%20b",
                           "?ş=ğ"};
  const char* frags[] = {"", "", "", "", "#page=4", "#madde-12", "#top"};
  std::vector<std::string> out;
  out.reserve(n);
  // sizeof arr / sizeof arr[0] counts elements only because each argument is a real array.
  auto pick = [&](auto& arr) { return arr[rng() % (sizeof(arr) / sizeof(arr[0]))]; };
  for (size_t i = 0; i < n; ++i) {
    std::string s = pick(schemes);
    s += "://";
    if (rng() % 50 == 0) s += "user:pw@";
    s += pick(hosts);
    if (rng() % 20 == 0) s += ":8080";
    int depth = 1 + static_cast<int>(rng() % 5);
    for (int d = 0; d < depth; ++d) {
      s += '/';
      s += pick(segs);
    }
    s += pick(queries);
    s += pick(frags);
    out.push_back(std::move(s));
  }
  return out;
}

// Each of the 12 reference forms is equally likely.
std::vector<std::string> make_references(std::mt19937& rng, size_t n) {
  const char* refs[] = {
      "../dosya.pdf", "/mevzuat/1.5.5237.pdf",     "karar?id=7",      "#madde-3",
      "./a/b/c.html", "//cdn.example.org/x.js",    "?page=2",         "2020/01/20200101-1.htm",
      "../../up/one", "https://other.example/abs", "tez%20metni.pdf", "a/./b/../c"};
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.emplace_back(refs[rng() % (sizeof(refs) / sizeof(refs[0]))]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // A fixed seed gives the same corpus on every run, so a written corpus matches what was timed.
  std::mt19937 rng(20261213);
  auto corpus = make_corpus(rng, 10000);
  auto refs = make_references(rng, 10000);
  const char* base_text = "https://www.mevzuat.gov.tr/mevzuat/dizin/sayfa.html?x=1";
  // Needs both the flag and a file name.
  if (argc > 2 && std::string(argv[1]) == "--write-corpus") {
    std::ofstream f(argv[2]);
    for (auto& s : corpus) f << s << '\n';
    for (auto& r : refs) f << r << '\t' << base_text << '\n';
  }

  size_t ok = 0;
  // Counts the addresses that parse.
  for (auto& s : corpus) ok += Url::parse(s).ok();
  std::printf("corpus: %zu addresses, %zu parse\n", corpus.size(), ok);

  // One warm-up pass, then 50 timed passes; the result is total ns / (50 × count). For example,
  // 0.5 s over 10,000 addresses gives 5e8 / 500,000 = 1,000 ns per address.
  auto time_it = [](auto&& body, size_t count) {
    const int passes = 50;
    body();  // warm-up
    auto t0 = std::chrono::steady_clock::now();
    for (int p = 0; p < passes; ++p) body();
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() /
           (passes * static_cast<double>(count));
  };
  // Every result feeds sink (href length, or 1 on failure), and sink is printed, so the parsing is
  // not discarded.
  size_t sink = 0;
  double abs_ns = time_it(
      [&] {
        for (auto& s : corpus) {
          auto r = Url::parse(s);
          sink += r ? r->href().size() : 1;
        }
      },
      corpus.size());
  auto base = Url::parse(base_text);
  double rel_ns = time_it(
      [&] {
        for (auto& s : refs) {
          // Every reference is resolved against the one base parsed above.
          auto r = Url::parse(s, &*base);
          sink += r ? r->href().size() : 1;
        }
      },
      refs.size());
  // The same split by host: domains that need IDNA (UTS #46) and the rest.
  std::vector<std::string> plain, idn;
  // A hostname holding an "xn--" label went through IDNA to ASCII, so that address lands in idn.
  for (auto& s : corpus) {
    auto r = Url::parse(s);
    (r && r->hostname().find("xn--") != std::string_view::npos ? idn : plain).push_back(s);
  }
  auto over = [&](const std::vector<std::string>& set) {
    return time_it(
        [&] {
          for (auto& s : set) {
            auto r = Url::parse(s);
            sink += r ? r->href().size() : 1;
          }
        },
        set.size());
  };
  double plain_ns = over(plain), idn_ns = over(idn);
  // International domains seen for the first time (no cached IDNA result).
  std::vector<std::string> fresh;
  // The number k makes each of the 2,000 hostnames distinct.
  for (int k = 0; k < 2000; ++k)
    fresh.push_back("https://\xC3\xB6rnek" + std::to_string(k) + "-hukuk.com.tr/karar/1.pdf");
  double fresh_ns = over(fresh);
  // Only sink % 10 is printed; the value matters only for keeping sink in use.
  std::printf(
      "tavu::url::Url::parse  absolute: %.1f ns/address   reference+base: %.1f ns/address  (%zu)\n",
      abs_ns, rel_ns, sink % 10);
  std::printf(
      "  of which %zu without IDNA: %.1f ns/address; %zu with an international domain: %.1f "
      "ns/address\n",
      plain.size(), plain_ns, idn.size(), idn_ns);
  std::printf("  an international domain seen for the first time: %.1f ns/address\n", fresh_ns);
  return 0;
}
