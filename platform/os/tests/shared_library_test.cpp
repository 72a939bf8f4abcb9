/*
 * Loads a small fixture library and checks lookup, error texts and the lifetime of the handle.
 * Whether the library is still in the process is asked of the loader itself, not of the object
 * under test. That answer covers the whole process, so a handle left open elsewhere would change
 * it.
 */
#include <dlfcn.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "plx/platform/os/shared_library.hpp"

namespace os = plx::platform::os;

namespace {

using AddFn = int(int, int);
using CallbackFn = void(int);
using CallBackFromThreadFn = int(CallbackFn*, int);

// The callback is a plain function pointer and cannot capture, so it reports through a global;
// atomic, because another thread writes it.
std::atomic<int> g_called_with{0};

// RTLD_NOLOAD gives a handle only if the library is already loaded. That handle adds a reference,
// which must be dropped again or the check itself would keep the library loaded.
bool still_loaded(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

TEST(SharedLibrary, OpensAndLooksUpExports) {
    auto library = os::SharedLibrary::open(PLX_FIXTURE_LIBRARY);
    ASSERT_TRUE(library.has_value()) << library.error();
    auto add = library->function<AddFn>("fixture_add");
    ASSERT_TRUE(add.has_value()) << add.error();
    EXPECT_EQ((*add)(2, 3), 5);

    auto call_back = library->function<CallBackFromThreadFn>("fixture_call_back_from_thread");
    ASSERT_TRUE(call_back.has_value());
    // The fixture joins its thread before returning, so 0 means that the callback has already run
    // and the value can be read.
    EXPECT_EQ((*call_back)([](int v) { g_called_with = v; }, 42), 0);
    EXPECT_EQ(g_called_with.load(), 42);

    // RTLD_LOCAL: the exports do not join the global namespace.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "fixture_add"), nullptr);
}

TEST(SharedLibrary, ErrorsNameTheCause) {
    auto missing = os::SharedLibrary::open("/nonexistent/plugin.so");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("/nonexistent/plugin.so"), std::string::npos) << missing.error();

    auto library = os::SharedLibrary::open(PLX_FIXTURE_LIBRARY);
    ASSERT_TRUE(library.has_value());
    auto absent = library->symbol("plugin_init");
    ASSERT_FALSE(absent.has_value());
    EXPECT_NE(absent.error().find("plugin_init"), std::string::npos) << absent.error();

    // After close the handle is null, so a lookup that would have worked before must give an
    // error.
    library->close();
    EXPECT_FALSE(library->symbol("fixture_add").has_value());
}

TEST(SharedLibrary, UnloadsUnlessLeaked) {
    {
        auto library = os::SharedLibrary::open(PLX_FIXTURE_LIBRARY);
        ASSERT_TRUE(library.has_value());
        // The handle passes to `moved`; destroying the emptied source must neither fail nor close
        // it a second time.
        auto moved = std::move(*library);
        EXPECT_TRUE(still_loaded(PLX_FIXTURE_LIBRARY));
    }
    EXPECT_FALSE(still_loaded(PLX_FIXTURE_LIBRARY)) << "the last owner unloads it";

    {
        auto library = os::SharedLibrary::open(PLX_FIXTURE_LIBRARY);
        ASSERT_TRUE(library.has_value());
        // Comes last in this test, because the leaked reference cannot be dropped and would make
        // the unload check above fail.
        library->leak();
        EXPECT_FALSE(library->is_open());
    }
    EXPECT_TRUE(still_loaded(PLX_FIXTURE_LIBRARY)) << "a leaked library stays for the process";
}

}  // namespace
