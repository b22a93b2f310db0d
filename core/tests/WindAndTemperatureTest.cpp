#include <gtest/gtest.h>

#include <optional>

#include "core/aircraft/WindAndTemperature.h"

TEST(WindAndTemperatureTest, TemperatureOnlyWithinThePlausibleWindow) {
    struct Case {
        int32_t tas, mach;
        std::optional<double> celsius;
    };
    const Case cases[] = {
        {450, 780, -54.0393},  // cruise
        {200, 300, {}},        // +19.4: warmer than any cruise
        {433, 800, {}},        // -80.3: colder than the window
        {434, 800, -79.4065},  // just inside its cold end
        {505, 800, -10.8305},  // just inside its warm end
        {506, 800, {}},        // -9.8
        {450, 0, {}},          // no Mach number
        {0, 800, {}},          // no airspeed: absolute zero
    };
    for (const Case& c : cases) {
        const std::optional<double> t = staticAirTemperature(c.tas, c.mach);
        ASSERT_EQ(t.has_value(), c.celsius.has_value()) << c.tas << " kt, Mach " << c.mach;
        if (t) {
            EXPECT_NEAR(*t, *c.celsius, 1e-4) << c.tas << " kt, Mach " << c.mach;
        }
    }
}

TEST(WindAndTemperatureTest, WindSpeedOnlyBetweenNothingAndTheLimitAndItsDirection) {
    struct Case {
        WindVectors vectors;  // tas, gs, track, heading
        std::optional<int32_t> speed;
        int32_t from;
    };
    const Case cases[] = {
        {{400, 450, 90, 90}, 50, 270},  // a tail wind from the west
        {{400, 380, 90, 90}, 20, 90},   // a head wind
        {{400, 221, 0, 0}, 179, 0},     // the strongest believed
        {{400, 220, 0, 0}, {}, 0},      // 180 knots: bad samples
        {{400, 400, 0, 0}, {}, 0},      // no wind at all is no wind to show
        {{400, 400, 10, 0}, 69, 275},   // a cross wind from the left drifts the track right
    };
    for (const Case& c : cases) {
        for (const WindRounding rounding : {kAircraftWindRounding, kGlobeWindRounding}) {
            const std::optional<double> speed = windSpeed(c.vectors, rounding);
            ASSERT_EQ(speed.has_value(), c.speed.has_value())
                << c.vectors.gs << " kt over " << c.vectors.track;
            if (speed) {
                EXPECT_EQ(static_cast<int32_t>(*speed), *c.speed) << c.vectors.gs;
            }
            EXPECT_EQ(windDirection(c.vectors, rounding), c.from)
                << c.vectors.gs << " kt over " << c.vectors.track;
        }
    }
}

TEST(WindAndTemperatureTest, EachTableKeepsItsOwnRounding) {
    // The difference of the speeds in single precision reaches the next whole knot.
    const WindVectors nearWholeKnot{200, 21.000001f, 0, 0};
    EXPECT_EQ(static_cast<int32_t>(*windSpeed(nearWholeKnot, kAircraftWindRounding)), 179);
    EXPECT_EQ(static_cast<int32_t>(*windSpeed(nearWholeKnot, kGlobeWindRounding)), 178);
    // Dividing by one degree and multiplying by 180 / pi fall on either side of 11 degrees.
    const WindVectors nearWholeDegree{400, 300, 11, 11};
    EXPECT_EQ(windDirection(nearWholeDegree, kAircraftWindRounding), 11);
    EXPECT_EQ(windDirection(nearWholeDegree, kGlobeWindRounding), 10);
}
