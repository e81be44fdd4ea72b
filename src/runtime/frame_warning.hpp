// g++ 12 reports -Wmismatched-new-delete on coroutine frames whose promise type has its
// own operator new and delete, as asio's awaitable frames have, once it inlines the
// allocation (GCC bug 109224, fixed in g++ 13). The pair does match. Include this first
// in a file of coroutines that return values; it can go with g++ 12.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
