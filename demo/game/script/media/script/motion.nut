// Imported by main.nut: vector work through the math exchange variables,
// which live in the root table (hence "::" inside this table's function).

Motion <- {
    function place(out, origin, frame) {
        ::SQMATH_V3_1_X = 100.0
        ::SQMATH_V3_1_Y = 0.0
        ::SQMATH_V3_1_Z = 0.0
        ::SQMATH_V3_2_X = 0.0
        ::SQMATH_V3_2_Y = 0.0
        ::SQMATH_V3_2_Z = 1.0
        ::SQMATH_Q_1_X = (frame % 360).tofloat()
        ::SQMATH_V3_RotAxis()
        out.x = origin.x + ::SQMATH_RET_1
        out.y = origin.y + ::SQMATH_RET_2
        out.z = origin.z + ::SQMATH_RET_3
    }
}
