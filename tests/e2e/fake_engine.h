// What the fake engine (fake_engine.cpp) prints for "--version".
#pragma once

constexpr char kFakeVersionStdout[] =
    "OpenVPN 2.6.99 x86_64-fake-linux-gnu [SSL (OpenSSL)] [EPOLL]\n"
    "library versions: fake\n";
constexpr char kFakeVersionStderr[] = "a line on standard error\n";
constexpr int kFakeVersionExitCode = 1;
