// Fixed moments for the tests, and a fixture that points the system zone at
// a named one so the C library's side is tested with the same tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "expand/calendar.h"
#include "expand/expand.h"

namespace expand {

inline Moment MomentAt(const std::string& zone, int y, int mo, int d, int h = 0, int mi = 0,
                       int s = 0) {
  ZoneCalendar cal(zone);
  std::optional<Instant> at = cal.At(CivilTime{y, mo, d, h, mi, s});
  EXPECT_TRUE(at.has_value());
  return Moment{at.value_or(Instant{}), zone};
}

// The zone under test: a named one, or "" with TZ set to that same zone.
// Tests run one at a time, so changing TZ here races with nothing.
class BothZones : public ::testing::TestWithParam<const char*> {
 protected:
  static constexpr const char* kNamed = "Europe/Berlin";

  void SetUp() override {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", kNamed, 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string zone() const { return GetParam(); }
  Moment at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) const {
    return MomentAt(zone(), y, mo, d, h, mi, s);
  }

 private:
  std::optional<std::string> saved_;
};

inline std::string ZoneName(const ::testing::TestParamInfo<const char*>& info) {
  return *info.param ? "Named" : "System";
}

}  // namespace expand
