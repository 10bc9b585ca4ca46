#pragma once
// The local file server through which the page fetches audio:
// http://127.0.0.1:17620/files?path=...

namespace kiv {

inline constexpr int kFileServerPort = 17620;

// Binds 127.0.0.1:17620 and serves on a detached thread until the program
// ends. A failure to bind is logged and the program goes on without it.
void start_local_file_server();

}  // namespace kiv
