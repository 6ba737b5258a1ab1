#pragma once

#include "platform/Canvas.h"
#include "session/ChartModel.h"
#include "session/Session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A session as a face holds it: the window's 404-pixel panel and canvas, a
// chart without a screen, and the session's own timer flag. Failures go
// through the guard and are collected as a face would show them.
struct SessionFixture {
  explicit SessionFixture(const std::string& agents = "20", std::optional<std::uint64_t> seed = 42) {
    Guarded([&] { session.FormCreate(404, 404, &canvas, &chart, nullptr, agents, seed); });
  }

  template <class Handler> bool Guarded(Handler&& handler) {
    const bool ran = session.Guard(handler);
    for (auto text = session.BeginReport(); text; text = session.AcknowledgeReport())
      reports.push_back(*text);
    return ran;
  }

  void Steps(int count, const std::string& threshold = "7") {
    for (int i = 0; i < count; ++i)
      Guarded([&] { session.Timer1Timer(threshold); });
  }

  std::vector<std::uint32_t> Pixels() {
    session.PaintField();
    return {canvas.Bits(), canvas.Bits() + canvas.Width() * canvas.Height()};
  }

  TCanvas canvas{404, 404};
  ChartModel chart;
  Session session;
  std::vector<std::string> reports;
};
