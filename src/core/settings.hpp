// The fixed settings of the program: names and values every layer shares.
#pragma once

namespace clipmill {

inline constexpr const char* APP_TITLE = "Clipmill (Headless-safe, Debug Artifacts)";
inline constexpr const char* PROFILE_NAME = "Varrow";

inline constexpr int TIMEOUT_LOGIN = 600;         // s, Google sign-in
inline constexpr int TIMEOUT_CARD_APPEAR = 20;    // s, result card of a submitted prompt
inline constexpr int TIMEOUT_GRAB_SRC = 30;       // s, http(s) address of a ready video
inline constexpr int HTTP_TIMEOUT = 180;          // s, connection and each wait for data
inline constexpr int MAX_INFLIGHT = 5;            // prompts generating at once
inline constexpr int TIMEOUT_JOB_MAX = 300;       // s, a prompt in flight this long is said to be slow
inline constexpr int TIMEOUT_JOB_HARD_MAX = 1200; // s, a paid generation followed this long is left for the user
inline constexpr int KEEPALIVE_EVERY_SEC = 15;    // s
inline constexpr int STALL_DETECT_SEC = 90;       // s without a download
inline constexpr int PAGE_SIZE_DEFAULT = 30;      // rows
inline constexpr int ROW_RENDER_CHUNK = 10;       // rows per render step
inline constexpr int CHUNK_DELAY_MS = 5;          // ms between render steps
inline constexpr int LOG_FLUSH_MS = 120;          // ms from the first unwritten line to its flush
inline constexpr int LOG_MAX_LINES = 2000;        // lines kept in the log view before a flush
inline constexpr const char* LOG_DIR = "logs";    // relative to the working directory
inline constexpr int PREVIEW_MAX_CHARS = 260;     // code points shown in a list row

// The real Flow host; tests and the demo pass a local simulator. (Google's
// sign-in host is part of the description of Flow's page.)
inline constexpr const char* DEFAULT_FLOW_BASE_URL = "https://labs.google";

}  // namespace clipmill
