// Shared by the port component's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/com_port.h"
#include "pty_port.h"

// A component with recorded OnOpen / OnClose on a pseudo-terminal COM1.
class ComPortTest : public ::testing::Test {
 protected:
  ComPortTest() {
    port.OnOpen = [this](TComPort&) { events.push_back("open"); };
    port.OnClose = [this](TComPort&) { events.push_back("close"); };
  }
  TPtyPort pty;
  std::vector<std::string> events;  // outlives the port, whose end fires OnClose
  TComPort port;
};
