#pragma once
// The real service with its console listening and admin logged in over HTTP.
#include <gtest/gtest.h>

#include <string>

#include "tests/http_ws_server/http_test_client.h"
#include "tests/service/module_fixture.h"
#include "userstore/class_TSQLiteThread.h"
#include "webconsole/class_THTTPServer.h"

namespace sorvane::testing {

class LoggedInConsoleFixture : public ModuleFixture {
protected:
    int debug_level() const override { return 0; }

    void SetUp() override {
        ModuleFixture::SetUp();
        start();
        ASSERT_TRUE(
            wait_until([&] { return TServiceTestAccess::console_thread(*module_)->ListeningPort() == web_port_; }));
        // The console may listen before the user store's thread has opened the
        // database (a loaded machine); a login then fails on the missing connection.
        ASSERT_TRUE(wait_until([&] { return TServiceTestAccess::sqlite_thread(*module_)->Prepared(); }));
        cookie_ = login("admin", "admin");
        ASSERT_FALSE(cookie_.empty());
    }

    // A session cookie when the login succeeded, else empty.
    std::string login(const std::string& user, const std::string& password) {
        const auto answer = post_form(web_port_, "/", "user=" + user + "&pass=" + password);
        return answer.body.find("div_table") != std::string::npos ? answer.session_cookie() : std::string();
    }

    std::string cookie_;  // admin's session
};

}  // namespace sorvane::testing
