// Placeholder bodies so that users of the engine link while it is built.
#include "http/engine/core/engine.h"

engine_server* engine_create(void*, engine_handler) { return nullptr; }
const char* engine_set_option(engine_server*, const char*, const char*) { return "No such option"; }
const char* engine_get_option(const engine_server*, const char*) { return nullptr; }
// Returns 0 at once, with no waiting and no handler run.
int engine_poll(engine_server*, int) { return 0; }
void engine_wakeup(engine_server*, engine_wakeup_callback, const void*, size_t) {}
void engine_wake(engine_server*) {}
void engine_iterate(engine_server*, engine_handler, void*) {}
// The argument itself must not be null because it is written through; the pointer it refers to may
// be. Nothing is freed, which matches engine_create handing out only nullptr.
void engine_destroy(engine_server** server) { *server = nullptr; }
void engine_send_status(engine_connection*, int) {}
void engine_send_header(engine_connection*, const char*, const char*) {}
size_t engine_write(engine_connection*, const void*, size_t) { return 0; }
size_t engine_printf(engine_connection*, const char*, ...) { return 0; }
void engine_request_pull(engine_connection*) {}
const char* engine_status_reason(int) { return "Server Error"; }
const char* engine_get_header(const engine_connection*, const char*) { return nullptr; }
engine_connection* engine_connect(engine_server*, const char*, int) { return nullptr; }
void engine_set_idle_timeout(engine_connection*, int) {}
int engine_response_status(const engine_connection*) { return 500; }
int engine_response_truncated(const engine_connection*) { return 0; }
void engine_websocket_handshake(engine_connection*, const char*) {}
size_t engine_websocket_write(engine_connection*, int, const void*, size_t) { return 0; }
// Leaves an empty string and touches only the first byte. The 29 bytes are sized for a Base64
// SHA-1 digest: 20 bytes give 28 characters, plus the terminator.
void engine_websocket_accept_key(const char*, char out[29]) { out[0] = 0; }
// With a destination the result is an empty string and length 0, since the assignment yields the
// stored 0; a null destination gives -1.
int engine_url_decode(const char*, size_t, char* dst, size_t, int) { return dst ? (dst[0] = 0) : -1; }
// RequestContext::GetVariable takes -1 as absent, so it goes on to the body and finally reports
// not found.
int get_var(const char*, size_t, const char*, char*, size_t) { return -1; }
int engine_get_request_var(const engine_connection*, const char*, char*, size_t) { return -1; }
int engine_parse_header(const char*, const char*, char*, size_t) { return 0; }
// A result of 0 ends the loop in RequestContext::ParseParts on its first pass, leaving the part
// list empty.
int engine_parse_multipart(const char*, int, char*, int, char*, int, const char**, int*) { return 0; }
const char* engine_get_mime_type(const char*, const char* default_type) { return default_type; }
