// A test base for the real window: builds the application once per test process (offscreen) and
// answers every message box through the dialog seam, keeping what it was asked.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <vector>

#include "gui/app.h"
#include "gui/dialogs.h"

namespace corvane::test_support {

struct Message {
  MessageKind kind;
  QString title;
  QString text;
};

class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool built = false;
    if (!built) build_app();
    built = true;
  }

  void SetUp() override {
    set_message_handler([this](MessageKind kind, const QString& title, const QString& text) {
      messages.push_back({kind, title, text});
    });
  }

  void TearDown() override { set_message_handler({}); }

  std::vector<Message> messages;
};

}  // namespace corvane::test_support
