// The typed current values of a reading and the controller's clock against UTC.
#include <gtest/gtest.h>

#include <memory>

#include "model/bytes.h"
#include "model/layout.h"
#include "poll/values.h"
#include "sim/generator.h"

namespace vir05::poll {
namespace {

struct Image {
    Image() { sim::GenerateContents(sim::GeneratorOptions{}, bytes.get(), archive.get()); }
    std::uint8_t* operator()() { return bytes.get(); }
    std::uint8_t* Field(int c, int offset) { return bytes.get() + CircuitField(c, offset); }
    void Regulating(int c) {
        *Field(c, rec::Scheme) = 1;
        PutI16(bytes.get(), CircuitField(c, rec::KlapManual), 0);
        *Field(c, rec::AutoCtrlOff) = 0;
        PutI8(bytes.get(), CircuitField(c, rec::ParamReg2), -1);
    }
    std::unique_ptr<std::uint8_t[]> bytes = std::make_unique<std::uint8_t[]>(kImageSize);
    std::unique_ptr<std::uint8_t[]> archive = std::make_unique<std::uint8_t[]>(kArchiveSize);
};

TEST(ValuesTest, TemperaturesWithoutAValueAreNone) {
    struct Case {
        std::int16_t stored;
        std::optional<double> degrees;
    };
    const Case cases[] = {
        {2150, 21.5},          {-10000, -100.0},       {20000, 200.0}, {-10001, std::nullopt},
        {20001, std::nullopt}, {-32768, std::nullopt}, {0, 0.0},       {-1, -0.01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Image image;
        PutI16(image(), CircuitField(1, rec::Tn), c.stored);
        const auto values = CircuitValuesOf(image());
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[1].circuit, 2);
        EXPECT_EQ(values[1].tn, c.degrees);
    }
}

TEST(ValuesTest, SetPointAndActualValueOnlyWhereTheWindowShowsThem) {
    struct Case {
        const char* what;
        void (*edit)(Image&);
        bool first, second;  // the pairs that have values
    };
    const Case cases[] = {
        {"regulating", [](Image&) {}, true, false},
        {"with a second parameter",
         [](Image& i) { PutI8(i(), CircuitField(0, rec::ParamReg2), 3); }, true, true},
        {"switched off", [](Image& i) { *i.Field(0, rec::Scheme) = 0; }, false, false},
        {"manual valve", [](Image& i) { PutI16(i(), CircuitField(0, rec::KlapManual), 6000); },
         false, false},
        {"automatic control off", [](Image& i) { *i.Field(0, rec::AutoCtrlOff) = 1; }, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        image.Regulating(0);
        PutI16(image(), CircuitField(0, rec::Base), 7050);
        PutI16(image(), CircuitField(0, rec::Real), 6990);
        PutI16(image(), CircuitField(0, rec::Base2), 4000);
        PutI16(image(), CircuitField(0, rec::Real2), -32768);  // no value even when shown
        c.edit(image);
        const CircuitValues v = CircuitValuesOf(image())[0];
        EXPECT_EQ(v.base, c.first ? std::optional(70.5) : std::nullopt);
        EXPECT_EQ(v.real, c.first ? std::optional(69.9) : std::nullopt);
        EXPECT_EQ(v.base2, c.second ? std::optional(40.0) : std::nullopt);
        EXPECT_EQ(v.real2, std::nullopt);
    }
}

TEST(ValuesTest, ValveErrorsInputsAndOneCircuit) {
    Image image;
    image()[addr::NumSystems] = 1;
    *image.Field(0, rec::KlapPercent) = 72;
    PutU16(image(), CircuitField(0, rec::Errors), 0x2005);
    *image.Field(0, rec::Inputs) = 0x93;
    PutI16(image(), CircuitField(0, rec::G1), -5);
    const auto values = CircuitValuesOf(image());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].klap, 72);
    EXPECT_EQ(values[0].errors, 0x2005);
    EXPECT_EQ(values[0].inputs, 0x93);
    EXPECT_EQ(values[0].g1, -5);
    image()[addr::NumSystems] = 0;  // anything but 1 is two circuits
    EXPECT_EQ(CircuitValuesOf(image()).size(), 2u);
}

TEST(ValuesTest, ClockAgainstUtc) {
    Image image;
    // Friday 2024-03-01 14:05:09 on the controller.
    const std::uint8_t clock[] = {0x09, 0x05, 0x14, 0x05, 0x01, 0x03, 0x24};
    for (int i = 0; i < 7; ++i)
        image()[i] = clock[i];
    const std::int64_t utc = *UtcTextSeconds("2024-03-01T11:05:00Z");
    EXPECT_EQ(ClockOffset(image(), utc), 3 * 3600 + 9);
    EXPECT_EQ(UtcText(utc), "2024-03-01T11:05:00Z");
    // Its records in UTC with that offset, across a day and a leap day.
    EXPECT_EQ(ControllerTimeToUtc("2024-03-01 00:30:00", 10800), "2024-02-29T21:30:00Z");
    EXPECT_EQ(ControllerTimeToUtc("2024-03-01 00:30:00", -3600), "2024-03-01T01:30:00Z");
    EXPECT_EQ(ControllerTimeToUtc("2024-02-30 00:30:00", 0), "");
    EXPECT_EQ(ControllerTimeToUtc("2024-03-01T00:30:00", 0), "");
    // A clock that is not a date and time has no offset.
    image()[addr::ClockMonth] = 0x13;
    EXPECT_EQ(ClockOffset(image(), utc), std::nullopt);
    image()[addr::ClockMonth] = 0x02;
    image()[addr::ClockDay] = 0x30;
    EXPECT_EQ(ClockOffset(image(), utc), std::nullopt);
    image()[addr::ClockDay] = 0x1A;
    EXPECT_EQ(ClockOffset(image(), utc), std::nullopt);
    for (const char* bad : {"2024-03-01 11:05:00", "2024-03-01T11:05:00", "2024-13-01T11:05:00Z",
                            "2024-03-01T11:05:00Zx", ""})
        EXPECT_EQ(UtcTextSeconds(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace vir05::poll
