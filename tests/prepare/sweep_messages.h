// The sweep's messages as the bytes it must print (GBK, code page 936),
// before the platform's line ends.
#pragma once

#include <string>

// "找到啦\n": found it.
const std::string kSweepFound = "\xd5\xd2\xb5\xbd\xc0\xb2\n";
// "有一个openvpn进程，已经成功结束!\n": an openvpn process has been ended.
const std::string kSweepEnded =
    "\xd3\xd0\xd2\xbb\xb8\xf6" "openvpn" "\xbd\xf8\xb3\xcc\xa3\xac\xd2\xd1\xbe\xad\xb3\xc9\xb9\xa6"
    "\xbd\xe1\xca\xf8" "!\n";
// "有一个openvpn已经启动了----但是没有关闭成功!\n": an openvpn has been
// started but closing it failed.
const std::string kSweepNotEnded =
    "\xd3\xd0\xd2\xbb\xb8\xf6" "openvpn" "\xd2\xd1\xbe\xad\xc6\xf4\xb6\xaf\xc1\xcb" "----"
    "\xb5\xab\xca\xc7\xc3\xbb\xd3\xd0\xb9\xd8\xb1\xd5\xb3\xc9\xb9\xa6" "!\n";
// "没有检测到openvpn.exe在运行\n": no running openvpn.exe was detected.
const std::string kSweepNoneRunning =
    "\xc3\xbb\xd3\xd0\xbc\xec\xb2\xe2\xb5\xbd" "openvpn.exe" "\xd4\xda\xd4\xcb\xd0\xd0\n";
