/*
 * Turns a script table into the plain record from which the split faces build a stage.
 * readSplitAction fills a local record: zeroed motion blocks first, then the single numbers, then
 * one readBlock per block, which hands a sub-table to readField. readFloat and readVector write a
 * field only when the value has the right type, so defaults must be in place before they run. The
 * caller's record is assigned last, in one go.
 */
#include "sprite/SplitActionTable.h"

#include "app/script/SquirrelObject.h"

namespace Ostrel {

namespace {

bool isNumber(const SquirrelObject& value)
{
    return value.GetType() == OT_INTEGER || value.GetType() == OT_FLOAT;
}

// The value under key, or null when the table has no such key.
SquirrelObject slot(const SquirrelObject& table, const char* key)
{
    // Testing for the key first gives a missing one the null object, whose type then fails the
    // callers' type tests.
    if (!table.HasSlot(key)) return SquirrelObject();
    return table.GetSlotValue(key);
}

void readFloat(const SquirrelObject& table, const char* key, float& field)
{
    const SquirrelObject value = slot(table, key);
    if (isNumber(value)) field = value.ToFloat();
}

// Numbers truncate, booleans count as 0 or 1; anything else leaves 0.
int32_t readFlag(const SquirrelObject& table, const char* key)
{
    const SquirrelObject value = slot(table, key);
    if (isNumber(value)) return value.ToInteger();
    if (value.GetType() == OT_BOOL) return value.GetObjectHandle()._unVal.nInteger ? 1 : 0;
    return 0;
}

// x, y and z of a sub-table, each over the field's current value.
void readVector(const SquirrelObject& table, const char* key, Zelta::Vector3D& field)
{
    const SquirrelObject value = slot(table, key);
    if (value.GetType() != OT_TABLE) return;
    readFloat(value, "x", field.x);
    readFloat(value, "y", field.y);
    readFloat(value, "z", field.z);
}

// One falloff block. The delay block takes single numbers where the motion
// blocks take vectors; it keeps them in the x components.
void readField(const SquirrelObject& table, bool scalar, CSplitFaces::MotionField& field)
{
    // Replaces the zeros of zeroField with working defaults, so a table that names only dist_max
    // still has a mask and a direction. This must come before the reads below, which keep the
    // current value for a missing key.
    field.front = 1.0f;
    field.side = 1.0f;
    field.mask = scalar ? Zelta::Vector3D(1.0f, 0.0f, 0.0f) : Zelta::Vector3D(1.0f, 1.0f, 1.0f);
    field.dir = Zelta::Vector3D(1.0f, 0.0f, 0.0f);

    const SquirrelObject edge = slot(table, "dist_edge");
    if (edge.GetType() == OT_TABLE) {
        readFloat(edge, "front", field.front);
        readFloat(edge, "side", field.side);
    }
    readFloat(table, "dist_min", field.distMin);
    readFloat(table, "dist_max", field.distMax);
    readFloat(table, "dist_rand_min", field.distRandMin);
    readFloat(table, "dist_rand_max", field.distRandMax);
    if (scalar) {
        readFloat(table, "rand_min", field.randMin.x);
        readFloat(table, "rand_max", field.randMax.x);
    } else {
        readVector(table, "rand_min", field.randMin);
        readVector(table, "rand_max", field.randMax);
    }
    field.inv = readFlag(table, "inv");
    readVector(table, "center", field.center);
    readVector(table, "dir", field.dir);
    field.aspect = readFlag(table, "aspect");
    if (scalar) readFloat(table, "mask", field.mask.x);
    else readVector(table, "mask", field.mask);
    // falloff projects onto dir, so a script may give it any length: (0, 5, 0) is stored as (0, 1,
    // 0).
    field.dir.Normalize();
}

// A present key enables its block whatever its value; only a table fills it.
void readBlock(const SquirrelObject& params, const char* key, bool scalar, CSplitFaces::MotionField& field)
{
    if (!params.HasSlot(key)) return;
    field.enabled = 1;
    const SquirrelObject value = params.GetSlotValue(key);
    if (value.GetType() == OT_TABLE) readField(value, scalar, field);
}

// A block whose key holds something other than a table stays at these zeros with enabled set. For
// vel = true the zero mask makes evaluateVector return zero, and pushSplitAction takes that
// instead of the inherited velocity.
CSplitFaces::MotionField zeroField()
{
    CSplitFaces::MotionField field;
    field.front = field.side = 0.0f;
    field.mask = Zelta::Vector3D();
    field.dir = Zelta::Vector3D();
    return field;
}

}  // namespace

bool readSplitAction(const SquirrelObject& params, int32_t seed, CSplitFaces::SplitActionDesc& out)
{
    if (params.GetType() != OT_TABLE) return false;
    CSplitFaces::SplitActionDesc desc;
    desc.velocity = desc.acceleration = desc.angularVelocity = desc.angularAcceleration = desc.delay = zeroField();
    desc.seed = seed;

    readFloat(params, "regist", desc.drag);
    readFloat(params, "ang_regist", desc.angularDrag);
    const SquirrelObject time = slot(params, "time");
    // Scripts give milliseconds, stages run in seconds: 1500 becomes 1.5. Without a number the
    // duration stays 0.
    if (isNumber(time)) desc.duration = time.ToFloat() * 0.001f;
    const SquirrelObject seedValue = slot(params, "seed");
    if (isNumber(seedValue)) desc.seed = seedValue.ToInteger();
    readBlock(params, "delay", true, desc.delay);
    readBlock(params, "vel", false, desc.velocity);
    readBlock(params, "acc", false, desc.acceleration);
    readBlock(params, "ang_vel", false, desc.angularVelocity);
    readBlock(params, "ang_acc", false, desc.angularAcceleration);
    out = desc;
    return true;
}

}  // namespace Ostrel
