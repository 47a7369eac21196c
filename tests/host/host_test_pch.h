// Precompiled ahead of every host test source (see kovra_host_test_pch).
#include <gtest/gtest.h>
#include <string>

// In C++20 mode GCC 12's library stops declaring its std::string
// instantiation external (the shared library lacks the members C++20
// added), so every test source instantiated and compiled the string
// members the framework and the test use, a seventh of its compile time.
// The library does hold every member that C++17 has: declaring the
// instantiation external here makes them calls into it again.  A test
// that calls a C++20-only member (starts_with, ends_with) fails to link
// and should compare a prefix instead.
extern template class std::basic_string<char>;
