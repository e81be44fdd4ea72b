// The thread rule of windows and webviews, checked in debug builds: a call from another
// thread than the main one is reported and stops the process on the spot, where a
// release build would corrupt GTK's state somewhere later.
#pragma once

#include <string_view>

namespace korvo::shell {

// Reports `call` as made off the main thread and aborts, unless `on_main`.
void expect_main_thread(bool on_main, std::string_view call);

}  // namespace korvo::shell

#ifdef NDEBUG
#define KORVO_EXPECT_MAIN_THREAD(on_main) static_cast<void>(0)
#else
#define KORVO_EXPECT_MAIN_THREAD(on_main) ::korvo::shell::expect_main_thread((on_main), __func__)
#endif
