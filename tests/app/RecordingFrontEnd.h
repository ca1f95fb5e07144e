// A front end for driver tests: keeps the grid and every gauge value, and can raise the cancel
// flag at a chosen progress point.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/driver/BenchmarkFrontEnd.h"

namespace korrilat {

class TRecordingFrontEnd : public TBenchmarkFrontEnd {
 public:
  struct TStart {
    std::string Label;
    std::string Engine;
    int Overall;
  };

  void StartTest(const std::string& label, const std::string& engineName, int overall) override {
    Starts.push_back({label, engineName, overall});
    CurrentLabel = label;
    Current.clear();
    Overall.push_back(overall);
    ProcessMessages();
    FCancelled = false;
    Visible = true;
  }
  void SetCurrentGauge(int percent) override {
    Current.push_back(percent);
    if (CancelWhen && CancelWhen(CurrentLabel, percent)) FCancelled = true;
  }
  void SetOverallGauge(int percent) override { Overall.push_back(percent); }
  void HideProgress() override { Visible = false; }
  void SetCell(int column, int row, const std::string& text) override {
    Grid.at(static_cast<size_t>(row)).at(static_cast<size_t>(column)) = text;
  }
  std::string Cell(int column, int row) const override {
    return Grid.at(static_cast<size_t>(row)).at(static_cast<size_t>(column));
  }
  void ProcessMessages() override { ++Pumps; }
  bool Cancelled() const override { return FCancelled; }

  std::vector<std::vector<std::string>> Grid =
      std::vector<std::vector<std::string>>(13, std::vector<std::string>(5));
  std::vector<TStart> Starts;
  std::vector<int> Overall;
  // Current gauge values of the running test.
  std::vector<int> Current;
  std::string CurrentLabel;
  bool Visible = false;
  int Pumps = 0;
  // Raises the cancel flag when it answers true for the running test's label and gauge value.
  std::function<bool(const std::string& label, int percent)> CancelWhen;

 private:
  bool FCancelled = false;
};

}  // namespace korrilat
