// doc_fetch: the bytes of a source document at an outside http(s) address,
// following one thesis-archive link when the address answers with a page.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/bytes.hpp"
#include "framework/core/result.hpp"
#include "framework/http/client.hpp"
#include "framework/runtime/runtime.hpp"
#include "framework/url/url.hpp"
#include "src/docfetch/safeguards.hpp"

namespace tavu::docfetch {

inline constexpr std::chrono::seconds DOCUMENT_FETCH_TIMEOUT{90};
inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = 125'829'120;
inline constexpr std::string_view BROWSER_USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.0 Safari/605.1.15";
inline constexpr std::string_view PDF_SIGNATURE = "%PDF-";
inline constexpr std::size_t PDF_SIGNATURE_WINDOW = 1024;
inline constexpr std::string_view THESIS_LINK_MARKER = "TezGoster?key=";

inline constexpr std::string_view MSG_NOT_PDF = "bağlantı PDF döndürmedi";
inline constexpr std::string_view MSG_TOO_LARGE = "dosya çok büyük";

struct FetchedDocument {
  std::string content_type;  // lower case; empty when absent or not plain ASCII
  Bytes body;
};

// The signature lies wholly within the first PDF_SIGNATURE_WINDOW bytes.
bool is_pdf(std::string_view body);

// The first thesis link in `page`, resolved against the requested address.
std::optional<std::string> find_thesis_link(const url::Url& requested, std::string_view page);

std::string invalid_address_error(const std::string& parser_error);

// One GET (with the redirects the client follows).
runtime::Task<Result<FetchedDocument>> fetch_document_bytes(http::Client& client, std::string url,
                                                            std::optional<std::string> referer);

// The command body.
runtime::Task<Result<Bytes>> doc_fetch(runtime::Runtime& rt, std::string url);

}  // namespace tavu::docfetch
