/*
 * Turns the bytes of a particle definition into a parameter record plus a list of texture names,
 * and describes that record as a flat table of dotted paths, byte offsets, kinds and sizes.
 * Parsing picks the layout from the length, copies the record, reads the names that follow it,
 * brings older curve numbers up to date, checks the times and only then writes the result. The
 * steps run in that order because the curve translation depends on the version word and the time
 * check must see the cleaned-up trail settings. The field table is built on first request and
 * shares nothing with parsing except the record's layout.
 */
#include "particle/ParticleParameter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace Ostrel {

// Fixed-width text ends at the first zero byte, or fills its whole width when there is none, so a
// 100-byte name with no terminator gives a 100-character string. The search stays within size
// bytes, which the caller must guarantee are readable.
std::string particleText(const char* field, size_t size)
{
    const void* end = std::memchr(field, 0, size);
    return std::string(field, end ? static_cast<const char*>(end) - field : size);
}

namespace {

// Takes a dotted member path, so a nested member resolves to its distance from the start of the
// whole record, not from its own struct. The cast narrows the offset to the 32-bit type the table
// stores.
#define OFF(member) static_cast<uint32_t>(offsetof(SParticleParameter, member))

// Builds the field table group by group; offsets come from the record
// itself, so the table cannot drift from the layout.
class FieldTableBuilder {
public:
    // Rows stay in the order they are pushed, so the call order in buildFields is the order a
    // reader of the table sees.
    std::vector<SParticleField> fields;

    // The size of 4 is written out here and in f, so both are valid just for four-byte members. A
    // wider or narrower member needs its own helper.
    void i(const std::string& path, uint32_t off) { fields.push_back({path, off, ParticleFieldKind::Int, 4}); }
    void f(const std::string& path, uint32_t off) { fields.push_back({path, off, ParticleFieldKind::Float, 4}); }
    void t(const std::string& path, uint32_t off, uint32_t size)
    {
        fields.push_back({path, off, ParticleFieldKind::Text, size});
    }
    // From here on the helpers receive one base offset and add literal byte distances to it. A
    // struct passed to them must therefore keep its member order and four-byte packing; inserting
    // a member means changing the helper too, since the compiler will not notice the mismatch.
    void vec3(const std::string& p, uint32_t off)
    {
        f(p + ".x", off);
        f(p + ".y", off + 4);
        f(p + ".z", off + 8);
    }
    // Six sides of 4-byte ints or floats, or of 256-byte names.
    void sides(const std::string& p, uint32_t off, ParticleFieldKind kind, uint32_t size = 4)
    {
        // This is the array order of the six sides in the record, so the names must not be
        // reordered. With 256-byte texts, front is the sixth element and lies at off + 5 * 256 =
        // off + 1280.
        static const char* const names[6] = {"left", "right", "top", "bottom", "back", "front"};
        for (int k = 0; k < 6; ++k) fields.push_back({p + "." + names[k], off + k * size, kind, size});
    }
    // A size key covers 24 bytes. Its exe_type, timing and tempo are members outside the key and
    // are registered one by one in buildFields, although their paths read as if they were inside
    // it.
    void sizeKey(const std::string& p, uint32_t off)
    {
        f(p + ".x", off);
        f(p + ".y", off + 4);
        i(p + ".use_random", off + 8);
        f(p + ".random_range.x", off + 12);
        f(p + ".random_range.y", off + 16);
        i(p + ".use_fix_rate", off + 20);
    }
    // The keys go into the enclosing table.
    void frameRange(const std::string& parent, uint32_t off)
    {
        // These four words take 16 bytes and always close the group that holds them: an axis that
        // places them at off + 56 is 72 bytes long, one that places them at off + 48 is 64.
        i(parent + ".use_frame", off);
        i(parent + ".frame.time", off + 4);
        i(parent + ".frame.use_random", off + 8);
        i(parent + ".frame.random_range", off + 12);
    }
    void color(const std::string& p, uint32_t off)
    {
        i(p + ".r", off);
        i(p + ".g", off + 4);
        i(p + ".b", off + 8);
        i(p + ".a", off + 12);
    }
    // The 100-byte name begins after the enable word, which puts the next word at 4 + 100 = 104
    // and makes the entry 124 bytes long. Changing the name's width moves each offset after it.
    void makeEntry(const std::string& p, uint32_t off)
    {
        i(p + ".enable", off);
        t(p + ".particle_name", off + 4, 100);
        i(p + ".execute_particle_level", off + 104);
        i(p + ".delay.time", off + 108);
        i(p + ".delay.use_random", off + 112);
        i(p + ".delay.random_range", off + 116);
        i(p + ".is_inherit", off + 120);
    }
    // This 12-byte triple is the base of the larger groups: reversible and resist both append a
    // fourth word at off + 12, giving 16 bytes each. That is why reversibleXYZ steps by 16 and
    // randomXYZ by 12.
    void randomValue(const std::string& p, uint32_t off)
    {
        f(p + ".value", off);
        i(p + ".use_random", off + 4);
        f(p + ".random_range", off + 8);
    }
    void reversible(const std::string& p, uint32_t off)
    {
        randomValue(p, off);
        i(p + ".is_reverse_value", off + 12);
    }
    void resist(const std::string& p, uint32_t off)
    {
        randomValue(p, off);
        f(p + ".add_resist", off + 12);
    }
    void reversibleXYZ(const std::string& p, uint32_t off)
    {
        reversible(p + ".x", off);
        reversible(p + ".y", off + 16);
        reversible(p + ".z", off + 32);
    }
    void randomXYZ(const std::string& p, uint32_t off)
    {
        randomValue(p + ".x", off);
        randomValue(p + ".y", off + 12);
        randomValue(p + ".z", off + 24);
    }
    // The parts lie back to back: type at 0, three 12-byte values at 4, 16 and 28, the 16-byte
    // resist at 40 and the frame range at 56.
    void rotateAxis(const std::string& p, uint32_t off)
    {
        i(p + ".type", off);
        randomValue(p + ".angle", off + 4);
        randomValue(p + ".velocity", off + 16);
        randomValue(p + ".acceleration", off + 28);
        resist(p + ".resist", off + 40);
        frameRange(p, off + 56);
    }
    // Unlike rotateAxis there is no type word or start angle, and velocity and acceleration are
    // the 16-byte reversible form, so resist starts at 32 and the frame range at 48.
    void angularAxis(const std::string& p, uint32_t off)
    {
        reversible(p + ".velocity", off);
        reversible(p + ".acceleration", off + 16);
        resist(p + ".velocity_resist", off + 32);
        frameRange(p, off + 48);
    }
    void sound(const std::string& p, uint32_t off)
    {
        t(p + ".filename", off, 256);
        i(p + ".loop", off + 256);
        i(p + ".play_per_particle", off + 260);
    }
};

// A path does not always mirror the member it points at: "sprite.size.middle.exe_type" refers to
// sprite.size.middle_exe_type. Code that looks a field up must use the string exactly as spelled
// here. The reserved_word member has no row, so a walk over the table does not visit it.
std::vector<SParticleField> buildFields()
{
    FieldTableBuilder b;
    b.i("is_use_particle", OFF(is_use_particle));
    // Text widths are given by hand and must equal the member's array size, because a reader
    // relies on them to know where the text stops when it has no terminator.
    b.t("particle_name", OFF(particle_name), 100);
    b.t("texture_filename", OFF(texture_filename), 256);
    b.t("animation.filename", OFF(animation_filename), 256);
    b.i("is_no_anim", OFF(is_no_anim));
    b.i("animation.loop", OFF(animation.loop));
    b.i("animation.use_random_start_time", OFF(animation.use_random_start_time));

    b.i("sprite.blend_mode", OFF(sprite.blend_mode));
    b.i("sprite.use_z_buffer", OFF(sprite.use_z_buffer));
    b.i("sprite.culling_aspect", OFF(sprite.culling_aspect));
    b.i("sprite.use_billboard", OFF(sprite.use_billboard));
    b.sizeKey("sprite.size.start", OFF(sprite.size.start));
    b.i("sprite.size.start.exe_type", OFF(sprite.size.start_exe_type));
    b.i("sprite.size.use_middle", OFF(sprite.size.use_middle));
    b.sizeKey("sprite.size.middle", OFF(sprite.size.middle));
    b.i("sprite.size.middle.exe_type", OFF(sprite.size.middle_exe_type));
    b.f("sprite.size.middle.timing", OFF(sprite.size.middle_timing));
    b.i("sprite.size.middle.tempo", OFF(sprite.size.middle_tempo));
    b.i("sprite.size.use_end", OFF(sprite.size.use_end));
    b.sizeKey("sprite.size.end", OFF(sprite.size.end));
    b.i("sprite.size.end.exe_type", OFF(sprite.size.end_exe_type));
    b.i("sprite.size.end.tempo", OFF(sprite.size.end_tempo));
    b.frameRange("sprite.size", OFF(sprite.size.frame));

    b.i("sprite.color.culc_mode", OFF(sprite.color.culc_mode));
    b.color("sprite.color.start", OFF(sprite.color.start));
    b.i("sprite.color.start.use_random", OFF(sprite.color.start_use_random));
    b.color("sprite.color.start.random_range", OFF(sprite.color.start_random_range));
    b.i("sprite.color.use_middle", OFF(sprite.color.use_middle));
    b.color("sprite.color.middle", OFF(sprite.color.middle));
    b.f("sprite.color.middle.timing", OFF(sprite.color.middle_timing));
    b.i("sprite.color.middle.tempo", OFF(sprite.color.middle_tempo));
    b.i("sprite.color.middle.use_random", OFF(sprite.color.middle_use_random));
    b.color("sprite.color.middle.random_range", OFF(sprite.color.middle_random_range));
    b.i("sprite.color.middle.only_alpha", OFF(sprite.color.middle_only_alpha));
    b.i("sprite.color.use_end", OFF(sprite.color.use_end));
    b.color("sprite.color.end", OFF(sprite.color.end));
    b.i("sprite.color.end.tempo", OFF(sprite.color.end_tempo));
    b.i("sprite.color.end.use_random", OFF(sprite.color.end_use_random));
    b.color("sprite.color.end.random_range", OFF(sprite.color.end_random_range));
    b.i("sprite.color.end.only_alpha", OFF(sprite.color.end_only_alpha));
    b.frameRange("sprite.color", OFF(sprite.color.frame));

    b.i("occur.particle_num.num", OFF(occur.particle_num.num));
    b.i("occur.particle_num.use_random", OFF(occur.particle_num.use_random));
    b.i("occur.particle_num.random_range", OFF(occur.particle_num.random_range));
    b.i("occur.use_particle_age", OFF(occur.use_particle_age));
    b.i("occur.particle_age.time", OFF(occur.particle_age.time));
    b.i("occur.particle_age.use_random", OFF(occur.particle_age.use_random));
    b.i("occur.particle_age.random_range", OFF(occur.particle_age.random_range));
    b.i("occur.patturn", OFF(occur.patturn));
    b.i("occur.count", OFF(occur.count));
    b.i("occur.suspend_time", OFF(occur.suspend_time));
    b.i("occur.use_delay", OFF(occur.use_delay));
    b.i("occur.delay.time", OFF(occur.delay.time));
    b.i("occur.delay.use_random", OFF(occur.delay.use_random));
    b.i("occur.delay.random_range", OFF(occur.delay.random_range));
    b.i("occur.delay.order", OFF(occur.delay.order));
    b.makeEntry("occur.same_time_make_particle", OFF(occur.same_time_make_particle));
    b.makeEntry("occur.endress_make_particle", OFF(occur.endress_make_particle));
    b.makeEntry("occur.lost_time_make_particle", OFF(occur.lost_time_make_particle));

    b.sound("sound.same_time_play", OFF(sound.same_time_play));
    b.sound("sound.lost_time_play", OFF(sound.lost_time_play));

    b.i("location.use_bounding_point", OFF(location.use_bounding_point));
    b.i("location.use_bounding_circle", OFF(location.use_bounding_circle));
    b.f("location.circle.radius", OFF(location.circle.radius));
    b.vec3("location.circle.rotate", OFF(location.circle.rotate));
    b.i("location.circle.make_type", OFF(location.circle.make_type));
    b.i("location.circle.spectrum_type", OFF(location.circle.spectrum_type));
    b.f("location.circle.first_angle", OFF(location.circle.first_angle));
    b.f("location.circle.interval_angle", OFF(location.circle.interval_angle));
    b.f("location.circle.interval_duration_angle", OFF(location.circle.interval_duration_angle));
    b.i("location.use_bounding_sphere", OFF(location.use_bounding_sphere));
    b.f("location.sphere.radius", OFF(location.sphere.radius));
    b.i("location.sphere.make_type", OFF(location.sphere.make_type));
    b.i("location.sphere.spectrum_type", OFF(location.sphere.spectrum_type));
    b.f("location.sphere.latitude_angle", OFF(location.sphere.latitude_angle));
    b.f("location.sphere.longitude_angle", OFF(location.sphere.longitude_angle));
    b.i("location.sphere.use_base_point_select_range", OFF(location.sphere.use_base_point_select_range));
    b.f("location.sphere.latitude_select_range", OFF(location.sphere.latitude_select_range));
    b.f("location.sphere.longitude_select_range", OFF(location.sphere.longitude_select_range));
    b.i("location.use_bounding_box", OFF(location.use_bounding_box));
    b.sides("location.box.size", OFF(location.box.size), ParticleFieldKind::Float);
    b.vec3("location.box.rotate", OFF(location.box.rotate));
    b.i("location.box.make_type", OFF(location.box.make_type));
    b.sides("location.box.aspect", OFF(location.box.aspect), ParticleFieldKind::Int);

    // The axes are listed as z, x, y, not x, y, z. Each offset is taken by name, so this affects
    // the order of the rows but not where they point.
    b.rotateAxis("rotate.z", OFF(rotate.z));
    b.rotateAxis("rotate.x", OFF(rotate.x));
    b.rotateAxis("rotate.y", OFF(rotate.y));

    b.reversibleXYZ("move.velocity", OFF(move.velocity));
    b.reversibleXYZ("move.acceleration", OFF(move.acceleration));
    b.resist("move.regist.x", OFF(move.regist.x));
    b.resist("move.regist.y", OFF(move.regist.y));
    b.resist("move.regist.z", OFF(move.regist.z));
    b.i("move.use_base_point", OFF(move.use_base_point));
    b.i("move.use_absolute_vector", OFF(move.use_absolute_vector));
    b.randomXYZ("move.absolute_vector", OFF(move.absolute_vector));
    b.i("move.use_circle", OFF(move.use_circle));
    b.vec3("move.circle.rotate", OFF(move.circle.rotate));
    b.i("move.circle.diffuse_type", OFF(move.circle.diffuse_type));
    b.i("move.circle.diffuse_order", OFF(move.circle.diffuse_order));
    b.f("move.circle.first_diffuse_angle", OFF(move.circle.first_diffuse_angle));
    b.f("move.circle.diffuse_angle", OFF(move.circle.diffuse_angle));
    b.f("move.circle.diffuse_duration_angle", OFF(move.circle.diffuse_duration_angle));
    b.i("move.use_sphere", OFF(move.use_sphere));
    b.randomValue("move.sphere.latitude_angle", OFF(move.sphere.latitude_angle));
    b.randomValue("move.sphere.longitude_angle", OFF(move.sphere.longitude_angle));
    b.i("move.sphere.diffuse_type", OFF(move.sphere.diffuse_type));
    // The group's own offset is passed as the start of its x value, so x, y and z must be the
    // first 48 bytes of attract. The same holds for turn.radius below, with three 12-byte values.
    b.reversibleXYZ("move.attract", OFF(move.attract));
    b.i("move.attract.use_middle", OFF(move.attract.use_middle));
    b.reversibleXYZ("move.attract.middle", OFF(move.attract.middle));
    b.i("move.attract.middle.exe_type", OFF(move.attract.middle.exe_type));
    b.f("move.attract.middle.timing", OFF(move.attract.middle.timing));
    b.i("move.attract.middle.tempo", OFF(move.attract.middle.tempo));
    b.i("move.attract.use_end", OFF(move.attract.use_end));
    b.reversibleXYZ("move.attract.end", OFF(move.attract.end));
    b.i("move.attract.end.exe_type", OFF(move.attract.end.exe_type));
    b.i("move.attract.end.tempo", OFF(move.attract.end.tempo));
    b.reversible("move.attract.power", OFF(move.attract.power));
    b.i("move.use_gravity", OFF(move.use_gravity));
    b.f("move.gravity.acceleration", OFF(move.gravity.acceleration));
    b.f("move.gravity.factor", OFF(move.gravity.factor));
    b.i("move.use_earth", OFF(move.use_earth));
    b.f("move.earth.height", OFF(move.earth.height));
    b.f("move.earth.restitution", OFF(move.earth.restitution));
    b.i("move.earth.touch_action", OFF(move.earth.touch_action));
    b.t("move.earth.touch_sound_filename", OFF(move.earth.touch_sound_filename), 256);
    b.i("move.use_box_range", OFF(move.use_box_range));
    b.sides("move.box_range.size", OFF(move.box_range.size), ParticleFieldKind::Float);
    b.sides("move.box_range.aspect", OFF(move.box_range.aspect), ParticleFieldKind::Int);
    b.sides("move.box_range.restitution", OFF(move.box_range.restitution), ParticleFieldKind::Float);
    b.sides("move.box_range.touch_action", OFF(move.box_range.touch_action), ParticleFieldKind::Int);
    b.sides("move.box_range.touch_sound_files", OFF(move.box_range.touch_sound_files), ParticleFieldKind::Text,
            256);
    b.i("move.use_sphere_range", OFF(move.use_sphere_range));
    b.f("move.sphere_range.radius", OFF(move.sphere_range.radius));
    b.f("move.sphere_range.restitution", OFF(move.sphere_range.restitution));
    b.i("move.sphere_range.touch_action", OFF(move.sphere_range.touch_action));
    b.t("move.sphere_range.touch_sound_filename", OFF(move.sphere_range.touch_sound_filename), 256);

    b.randomXYZ("turn.radius", OFF(turn.radius));
    b.i("turn.radius.use_middle", OFF(turn.radius.use_middle));
    b.randomXYZ("turn.radius.middle", OFF(turn.radius.middle));
    b.i("turn.radius.middle.exe_type", OFF(turn.radius.middle.exe_type));
    b.f("turn.radius.middle.timing", OFF(turn.radius.middle.timing));
    b.i("turn.radius.middle.tempo", OFF(turn.radius.middle.tempo));
    b.i("turn.radius.use_end", OFF(turn.radius.use_end));
    b.randomXYZ("turn.radius.end", OFF(turn.radius.end));
    b.i("turn.radius.end.exe_type", OFF(turn.radius.end.exe_type));
    b.i("turn.radius.end.tempo", OFF(turn.radius.end.tempo));
    b.i("turn.first_angle.use_absolute_vector", OFF(turn.first_angle.use_absolute_vector));
    b.f("turn.first_angle.x", OFF(turn.first_angle.x));
    b.f("turn.first_angle.y", OFF(turn.first_angle.y));
    b.f("turn.first_angle.z", OFF(turn.first_angle.z));
    b.i("turn.first_angle.use_uniform", OFF(turn.first_angle.use_uniform));
    b.f("turn.first_angle.uniform.first_value", OFF(turn.first_angle.uniform.first_value));
    b.f("turn.first_angle.uniform.duration", OFF(turn.first_angle.uniform.duration));
    b.i("turn.first_angle.use_random", OFF(turn.first_angle.use_random));
    b.angularAxis("turn.angular_velocity.x", OFF(turn.angular_velocity.x));
    b.angularAxis("turn.angular_velocity.y", OFF(turn.angular_velocity.y));
    b.angularAxis("turn.angular_velocity.z", OFF(turn.angular_velocity.z));
    b.i("turn.angular_velocity.use_middle", OFF(turn.angular_velocity.use_middle));
    b.reversibleXYZ("turn.angular_velocity.middle", OFF(turn.angular_velocity.middle));
    b.i("turn.angular_velocity.middle.exe_type", OFF(turn.angular_velocity.middle.exe_type));
    b.f("turn.angular_velocity.middle.timing", OFF(turn.angular_velocity.middle.timing));
    b.i("turn.angular_velocity.middle.tempo", OFF(turn.angular_velocity.middle.tempo));
    b.i("turn.angular_velocity.use_end", OFF(turn.angular_velocity.use_end));
    b.reversibleXYZ("turn.angular_velocity.end", OFF(turn.angular_velocity.end));
    b.i("turn.angular_velocity.end.exe_type", OFF(turn.angular_velocity.end.exe_type));
    b.i("turn.angular_velocity.end.tempo", OFF(turn.angular_velocity.end.tempo));

    b.i("version", OFF(version));
    b.i("texture_count", OFF(texture_count));
    b.i("texture_use_count", OFF(texture_use_count));
    b.i("texture_random", OFF(texture_random));
    b.t("font.name", OFF(font.name), 100);
    b.i("font.size", OFF(font.size));
    b.i("font.width", OFF(font.width));
    b.i("polyline.num", OFF(polyline.num));
    b.f("polyline.time", OFF(polyline.time));
    b.i("polyline.shulink_tail_enable", OFF(polyline.shulink_tail_enable));
    b.i("polyline.fade_tail_enable", OFF(polyline.fade_tail_enable));
    b.i("polyline.sync_life_time", OFF(polyline.sync_life_time));
    // The explicit move is needed because fields is a member of a local object: returning it
    // plainly would copy the vector and its strings.
    return std::move(b.fields);
}

#undef OFF

// The record's words are little-endian on disk and copied as they stand.
static_assert(std::endian::native == std::endian::little, "the record is read in place");

}  // namespace

// The table is built on the first call and kept until the program ends, so references to it and
// its rows stay valid. The language makes that first construction safe when several threads call
// at once.
const std::vector<SParticleField>& particleFields()
{
    static const std::vector<SParticleField> fields = buildFields();
    return fields;
}

// Apply this once to a stored value and not again, since results can themselves be old indices: 3
// becomes 5, and a second pass would turn that 5 into 13.
int32_t translateOldTempo(int32_t stored)
{
    // Old files numbered the curves of each family in fewer strengths; each
    // pair of rows below maps a run of old indices onto the new table.
    static const int32_t table[][2] = {
        {3, 5},     {4, 6},     {5, 13},    {6, 14},    {19, 21},   {20, 22},   {21, 29},   {22, 30},
        {67, 69},   {68, 70},   {69, 77},   {70, 78},   {83, 85},   {84, 86},   {85, 93},   {86, 94},
        {99, 101},  {100, 102}, {101, 109}, {102, 110}, {115, 117}, {116, 118}, {117, 125}, {118, 126},
        {131, 135}, {132, 136}, {133, 143}, {134, 144}, {147, 151}, {148, 152}, {149, 159}, {150, 160},
    };
    for (const auto& row : table)
        if (row[0] == stored) return row[1];
    // A number without a row, including a negative one, kept its meaning and passes through
    // unchanged.
    return stored;
}

namespace {

// The lowest delay a delay record can draw (a random one lies between its
// time and its random range).
template <class Delay>
int64_t lowestDelay(const Delay& d)
{
    // Widening to 64 bits lets the caller multiply by a particle count without overflow. A time of
    // 200 with a random range of -500 gives -500 when random, and 200 otherwise.
    return d.use_random ? std::min<int64_t>(d.time, d.random_range) : d.time;
}

// Returns false in all cases so that a caller can report and leave in one statement. The reason is
// dropped when the caller passed no string for it.
bool refuse(std::string* why, std::string reason)
{
    if (why) *why = std::move(reason);
    return false;
}

}  // namespace

// Returns an empty string when the times are acceptable, otherwise a sentence describing the first
// fault found. The tests run in the order particles, children, trail, so a record with several
// faults reports just one.
std::string particleTimeFault(const SParticleParameter& p)
{
    const auto& occur = p.occur;
    const auto& num = occur.particle_num;
    // The count is taken at its highest, as the worst case for delays that add up per particle.
    // With no particles at all the start test is skipped.
    const int64_t particles = num.use_random ? std::max<int64_t>(num.num, num.random_range) : num.num;
    // The comparison is strict, so a head start of exactly the limit is accepted.
    auto past = [](int64_t delay) { return delay < -kLongestHeadStartMs; };
    auto said = [](const std::string& what, int64_t delay) {
        // The words "ten minutes" are plain text beside the constant, so a change of the limit
        // must be made in both places.
        return what + " would start " + std::to_string(-delay) + " ms before the system does; a head start of more than " +
               std::to_string(kLongestHeadStartMs) + " ms (ten minutes) is taken as damage";
    };
    if (particles > 0) {
        // A delay in index order grows with each particle: the last one is
        // delayed by the count times the delay.
        int64_t earliest = occur.suspend_time;
        if (occur.use_delay) {
            const int64_t low = lowestDelay(occur.delay);
            // Only a negative delay in index order is multiplied. With no suspend time, a delay of
            // -1000 ms and 700 particles, the last would start at -700000 ms, past the ten-minute
            // limit; in another order the same delay counts once, as -1000 ms. A delay of zero or
            // more is also added once.
            earliest += low < 0 && occur.delay.order == 0 ? low * particles : low;
        }
        if (past(earliest)) return said("its particles", earliest);
    }
    const SParticleMakeEntry* entries[] = {&occur.same_time_make_particle, &occur.endress_make_particle,
                                           &occur.lost_time_make_particle};
    for (const SParticleMakeEntry* entry : entries) {
        // A child that is disabled, or not executed at particle level, is not tested, whatever its
        // delay holds. The delay of the others is judged on its own, without adding the particles'
        // earliest start.
        if (!entry->enable || !entry->execute_particle_level) continue;
        if (const int64_t delay = lowestDelay(entry->delay); past(delay))
            return said("its child \"" + particleText(entry->particle_name) + "\"", delay);
    }
    // The time matters only when the trail has points. A finite time passes whatever its sign,
    // since this tests for NaN and infinity alone.
    if (p.polyline.num > 0 && !std::isfinite(p.polyline.time))
        return "its trail time (polyline.time) is " + std::string(std::isnan(p.polyline.time) ? "not a number" : "infinite") +
               ": a trail of that time is never trimmed, and such a time is taken as damage";
    return {};
}

// On refusal the result is false, out is left untouched and why, if given, receives the reason. On
// success why is not written, so a caller should go by the return value and not by the string.
bool parseParticleFile(const uint8_t* data, size_t size, SParticleDefinition& out, std::string* why)
{
    // A null pointer is reported as zero bytes whatever size says. After this test and the next,
    // the length is either exactly the old size or at least the whole one, which is what the
    // branch below relies on.
    if (!data || size < kParticleOldRecordSize)
        return refuse(why, "it holds " + std::to_string(data ? size : 0) + " bytes, fewer than the " +
                               std::to_string(kParticleOldRecordSize) + " of the shortest definition");
    // A record cut short past the old layout is not a whole record of either
    // layout: refuse it rather than guess what the missing bytes were.
    if (size > kParticleOldRecordSize && size < kParticleRecordSize)
        return refuse(why, "it holds " + std::to_string(size) + " bytes, more than an old definition (" +
                               std::to_string(kParticleOldRecordSize) + ") and fewer than a whole one (" +
                               std::to_string(kParticleRecordSize) + "): it is cut short");

    // Zeroing first matters for the old layout: its copy fills only the front of the record, and
    // the rest must hold defined values.
    SParticleParameter p{};
    std::vector<std::string> textures;
    if (size == kParticleOldRecordSize) {
        std::memcpy(&p, data, kParticleOldRecordSize);
        // These words get the values of a one-texture definition. Version 0 also sends the record
        // through the curve translation further down.
        p.version = 0;
        p.texture_count = 1;
        p.texture_use_count = 1;
        textures.push_back(particleText(p.texture_filename));
    } else {
        std::memcpy(&p, data, kParticleRecordSize);
        // Version 2 records have their trail settings cleared before the time check, so whatever
        // bytes stood there can neither produce a trail nor cause a refusal.
        if (p.version == 2) {
            p.polyline = {};
            p.reserved_word = 0;
        }
        textures.push_back(particleText(p.texture_filename));
        size_t pos = kParticleRecordSize;
        // Counting starts at 1 because the first name is inside the record. A negative count
        // becomes a huge unsigned one, but the loop still ends: each pass consumes at least three
        // bytes or breaks.
        for (uint32_t i = 1; i < static_cast<uint32_t>(p.texture_count); ++i) {
            // The subtraction cannot wrap, because pos starts no higher than size and advances
            // only over bytes already checked to be present.
            if (size - pos < 2) break;
            // The length is a signed little-endian 16-bit word: bytes 00 01 mean 256, the longest
            // accepted, while 00 80 gives -32768 and fails the next test.
            const int16_t length = static_cast<int16_t>(data[pos] | data[pos + 1] << 8);
            pos += 2;
            // A bad or cut-off name ends the list without refusing the file. The names read so far
            // are kept and texture_count is not lowered, so the number of names available is the
            // size of the vector, not that word.
            if (length < 1 || length > 256 || size - pos < static_cast<size_t>(length)) break;
            textures.push_back(particleText(reinterpret_cast<const char*>(data + pos), length));
            // Advances by the stored length even when the text ended earlier at a zero byte,
            // otherwise the next length would be read from the padding.
            pos += length;
        }
        if (p.texture_use_count == 0) p.texture_use_count = 1;
    }
    // Read as unsigned, a negative version counts as a large one and is not translated. The
    // version word itself is left as it was, so a value below 4 in the result does not mean its
    // curves still carry old numbers.
    if (static_cast<uint32_t>(p.version) < 4) {
        // The list names the ten tempo members that the field table also exposes. A new tempo
        // member that older files can contain has to be added here as well.
        for (int32_t* tempo : {&p.sprite.size.middle_tempo, &p.sprite.size.end_tempo, &p.sprite.color.middle_tempo,
                               &p.sprite.color.end_tempo, &p.move.attract.middle.tempo, &p.move.attract.end.tempo,
                               &p.turn.radius.middle.tempo, &p.turn.radius.end.tempo,
                               &p.turn.angular_velocity.middle.tempo, &p.turn.angular_velocity.end.tempo})
            *tempo = translateOldTempo(*tempo);
    }
    if (std::string fault = particleTimeFault(p); !fault.empty()) return refuse(why, std::move(fault));
    // Nothing is written to out before this point, so a caller can reuse a definition and keep its
    // old contents when a file is refused.
    out.parameter = p;
    out.textures = std::move(textures);
    return true;
}

}  // namespace Ostrel
