// The outputs of a run as sinks: every call goes to every sink in the order they were
// registered; an output that cannot be opened stops the opening, is closed with those before
// it, and those after it are never opened.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "poll/sink.h"

namespace vir05::poll {
namespace {

class Recording final : public Sink {
  public:
    Recording(std::string name, std::vector<std::string>& log, bool opens = true)
        : name_(std::move(name)), log_(log), opens_(opens) {}
    bool Open(std::string& error) override {
        log_.push_back(name_ + " open");
        if (!opens_) error = name_ + " cannot be opened";
        return opens_;
    }
    void OnRoundStart(const RoundInfo& round) override {
        log_.push_back(name_ + " start " + std::to_string(round.slot));
    }
    void OnReading(const StoredReading& r) override {
        log_.push_back(name_ + " reading " + r.reading.controller);
    }
    void OnRoundEnd(const RoundInfo&, const Round& results) override {
        log_.push_back(name_ + " end " + std::to_string(results.results.size()));
    }
    void Close() override { log_.push_back(name_ + " close"); }

  private:
    std::string name_;
    std::vector<std::string>& log_;
    bool opens_;
};

TEST(Outputs, EveryCallGoesToEverySinkInOrderAndTheyCloseLastFirst) {
    std::vector<std::string> log;
    {
        Outputs outputs;
        outputs.Add(std::make_unique<Recording>("store", log));
        outputs.Add(std::make_unique<Recording>("mqtt", log));
        std::string error;
        ASSERT_TRUE(outputs.Open(error)) << error;
        RoundInfo info;
        info.slot = 7;
        outputs.OnRoundStart(info);
        FleetController c;
        Reading r;
        r.controller = "ЦТП-1";
        const SaveCounts counts;
        outputs.OnReading(StoredReading{c, r, counts});
        Round round;
        round.results.resize(1);
        outputs.OnRoundEnd(info, round);
    }  // closed as it goes
    const std::vector<std::string> expected = {
        "store open",         "mqtt open",   "store start 7", "mqtt start 7", "store reading ЦТП-1",
        "mqtt reading ЦТП-1", "store end 1", "mqtt end 1",    "mqtt close",   "store close"};
    EXPECT_EQ(log, expected);
}

TEST(Outputs, OneThatCannotBeOpenedIsClosedWithThoseBeforeIt) {
    std::vector<std::string> log;
    Outputs outputs;
    outputs.Add(std::make_unique<Recording>("store", log));
    outputs.Add(std::make_unique<Recording>("mqtt", log, false));
    outputs.Add(std::make_unique<Recording>("json", log));
    std::string error;
    EXPECT_FALSE(outputs.Open(error));
    EXPECT_EQ(error, "mqtt cannot be opened");
    outputs.Close();
    outputs.Close();  // once is enough
    const std::vector<std::string> expected = {"store open", "mqtt open", "mqtt close",
                                               "store close"};
    EXPECT_EQ(log, expected);
}

}  // namespace
}  // namespace vir05::poll
