// Readings and fleets for the endpoint's tests: generated images with the fields a test sets.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <string>
#include <vector>

#include "model/bytes.h"
#include "model/layout.h"
#include "poll/fleet.h"
#include "poll/increment.h"
#include "poll/store.h"
#include "sim/generator.h"

namespace vir05::poll::web::test {

// A generated image (seed, circuits), every circuit without errors and regulating.
inline std::vector<std::uint8_t> Image(std::uint32_t seed = 1, int circuits = 2) {
    std::vector<std::uint8_t> image(kImageSize), archive(kArchiveSize);
    sim::GeneratorOptions o;
    o.seed = seed;
    o.circuits = circuits;
    o.serial = 500000 + static_cast<std::int32_t>(seed);
    sim::GenerateContents(o, image.data(), archive.data());
    for (int c = 0; c < kCircuitCount; ++c) {
        PutU16(image.data(), CircuitField(c, rec::Errors), 0);
        image[CircuitField(c, rec::Scheme)] = 1;
        PutI16(image.data(), CircuitField(c, rec::KlapManual), 0);
        image[CircuitField(c, rec::AutoCtrlOff)] = 0;
    }
    return image;
}

inline void SetClock(std::vector<std::uint8_t>& image, int y, int mo, int d, int h, int mi, int s) {
    image[addr::ClockYear] = ToBcd(y % 100);
    image[addr::ClockMonth] = ToBcd(mo);
    image[addr::ClockDay] = ToBcd(d);
    image[addr::ClockHour] = ToBcd(h);
    image[addr::ClockMin] = ToBcd(mi);
    image[addr::ClockSec] = ToBcd(s);
}

inline Reading GoodReading(const std::string& name, const std::vector<std::uint8_t>& image,
                           const std::string& started = "2026-12-11T10:00:00Z",
                           const std::string& finished = "2026-12-11T10:00:02Z") {
    Reading r;
    r.controller = name;
    r.started = started;
    r.finished = finished;
    r.ok = true;
    r.image = image;
    r.serial = I32(image.data(), addr::DevNumber);
    r.softVer = U16(image.data(), addr::SoftVer) / 100.0;
    r.circuits = NormalisedCircuits(image.data());
    r.lineBytes = 2100;
    return r;
}

inline Reading FailedReading(const std::string& name, int status, const std::string& text,
                             const std::string& finished = "2026-12-11T10:00:05Z") {
    Reading r;
    r.controller = name;
    r.started = "2026-12-11T10:00:00Z";
    r.finished = finished;
    r.ok = false;
    r.status = static_cast<LinkStatus>(status);
    r.error = text;
    return r;
}

// The reading as one that took `seconds`.
inline Reading Timed(Reading r, double seconds) {
    r.seconds = seconds;
    return r;
}

// Controllers over TCP on 127.0.0.1, ports from 10001, each with a PIN.
inline Fleet TcpFleet(const std::vector<std::string>& names) {
    Fleet f;
    int port = 10001;
    for (const std::string& n : names) {
        FleetController c;
        c.name = n;
        c.host = "127.0.0.1";
        c.tcpPort = static_cast<std::uint16_t>(port++);
        c.address = 1;
        c.pin = "4629";
        f.controllers.push_back(c);
    }
    return f;
}

inline QJsonObject ParseObject(const std::string& text) {
    QJsonParseError error{};
    const QJsonDocument d = QJsonDocument::fromJson(
        QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError)
        << error.errorString().toStdString() << " at " << error.offset << " in "
        << text.substr(0, 400);
    return d.object();
}

inline std::string Str(const QJsonValue& v) {
    return v.toString().toStdString();
}

}  // namespace vir05::poll::web::test
