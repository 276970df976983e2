// The bridge's names on the wire, shared by the UI process and the
// web-process extension: the schemes, the answer headers of the bridge
// scheme, the page's globals, and the user messages of the fast channel with
// their GVariant types. Nothing but constants: the extension is built without
// the rest, and tools/wire_names.cpp fills the page scripts' @NAME@ with them.
#pragma once

namespace tavu::bridge::wire {

// The asset origin: the embedded interface.
inline constexpr const char* ASSET_SCHEME = "tavu";
inline constexpr const char* ASSET_ORIGIN = "tavu://localhost";
inline constexpr const char* ASSET_BASE = "tavu://localhost/";

// The bridge scheme: POST ipc://localhost/<command, URI-escaped>.
inline constexpr const char* IPC_SCHEME = "ipc";
inline constexpr const char* IPC_BASE = "ipc://localhost/";
inline constexpr const char* JSON_TYPE = "application/json";
inline constexpr const char* RAW_TYPE = "application/octet-stream";
// Call headers handed to a command with a raw body start with this.
inline constexpr const char* CALL_HEADER_PREFIX = "x-";
// "ok" or "error": whether the answer settles or rejects the page's promise.
inline constexpr const char* STATUS_HEADER = "X-Tavu-Status";
inline constexpr const char* STATUS_OK = "ok";
inline constexpr const char* STATUS_ERROR = "error";
// The byte count of a raw answer, for the page's reader.
inline constexpr const char* LENGTH_HEADER = "X-Tavu-Length";
// The byte count of a call's body, announced by the page script so that the
// body is read into one buffer of its size (not an x- header: commands do
// not see it).
inline constexpr const char* BODY_LENGTH_HEADER = "Tavu-Body-Length";

// The page's bridge object, installed by the page script (framework/page/ipc.js);
// native events reach the page through its deliver().
inline constexpr const char* IPC_GLOBAL = "__TAVU_IPC__";

// The fast channel: the page's function, installed by the extension into
// local pages, and the user messages it sends.
inline constexpr const char* CHANNEL_FUNCTION = "__TAVU_CHANNEL__";
inline constexpr const char* BRIDGE_EXTENSION = "libtavu-bridge-ext.so";
// A call: (name, JSON arguments or a raw call's headers as JSON, raw, byte
// count); a raw call's bytes come in the message's one descriptor.
inline constexpr const char* CHANNEL_CALL = "tavu-call";
inline constexpr const char* CALL_TYPE = "(ssbt)";
inline constexpr const char* CALL_READ = "(&s&sbt)";
// Its reply: (ok, JSON answer or rejection, raw, byte count); a raw answer's
// bytes come in the reply's one descriptor.
inline constexpr const char* CHANNEL_ANSWER = "tavu-answer";
inline constexpr const char* ANSWER_TYPE = "(bsbt)";
inline constexpr const char* ANSWER_READ = "(b&sbt)";
// Descriptor names of the memfds that carry raw bytes.
inline constexpr const char* CALL_MEMFD = "tavu-call";
inline constexpr const char* ANSWER_MEMFD = "tavu-answer";

}  // namespace tavu::bridge::wire
