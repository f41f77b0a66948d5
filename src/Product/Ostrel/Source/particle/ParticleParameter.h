#pragma once

// The particle definition record: everything one particle effect needs, laid
// out exactly as the 5,556 bytes of a ".particle" file body (little-endian,
// no padding). Member names follow the record's script-table keys, so
// `occur.particle_num.num` is the table path of p.occur.particle_num.num.
// The field table (particleFields) names every field by its key path and is
// what the table conversions and tests walk.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Ostrel {

struct SParticleVector2 {
    float x, y;
};
struct SParticleVector3 {
    float x, y, z;
};
template <class T>
struct SParticleSides {
    T left, right, top, bottom, back, front;
};
using SParticleName256 = char[256];

struct SParticleSizeKey {
    float x, y;
    int32_t use_random;
    SParticleVector2 random_range;
    int32_t use_fix_rate;
};
// Keys `use_frame` and `frame.time`, `frame.use_random`, `frame.random_range`
// of the enclosing table.
struct SParticleFrameRange {
    int32_t use_frame;
    int32_t time;
    int32_t use_random;
    int32_t random_range;
};
struct SParticleColor {
    int32_t r, g, b, a;
};
struct SParticleDelay {
    int32_t time, use_random, random_range;
};
// A child effect started by this one.
struct SParticleMakeEntry {
    int32_t enable;
    char particle_name[100];
    int32_t execute_particle_level;
    SParticleDelay delay;
    int32_t is_inherit;
};
struct SParticleRandomValue {
    float value;
    int32_t use_random;
    float random_range;
};
struct SParticleReversibleValue {
    float value;
    int32_t use_random;
    float random_range;
    int32_t is_reverse_value;
};
struct SParticleResistValue {
    float value;
    int32_t use_random;
    float random_range;
    float add_resist;
};
struct SParticleRotateAxis {
    int32_t type;
    SParticleRandomValue angle, velocity, acceleration;
    SParticleResistValue resist;
    SParticleFrameRange frame;
};
struct SParticleAngularAxis {
    SParticleReversibleValue velocity, acceleration;
    SParticleResistValue velocity_resist;
    SParticleFrameRange frame;
};
template <class V>
struct SParticleXYZ {
    V x, y, z;
};
// The optional middle and end points a vector value passes on its way.
template <class V>
struct SParticleMiddleStage {
    V x, y, z;
    int32_t exe_type;
    float timing;
    int32_t tempo;
};
template <class V>
struct SParticleEndStage {
    V x, y, z;
    int32_t exe_type;
    int32_t tempo;
};
struct SParticleSound {
    char filename[256];
    int32_t loop;
    int32_t play_per_particle;
};

struct SParticleParameter {
    int32_t is_use_particle;
    char particle_name[100];
    char texture_filename[256];
    char animation_filename[256];  // `animation.filename`
    int32_t is_no_anim;
    struct {
        int32_t loop;
        int32_t use_random_start_time;
    } animation;
    struct {
        int32_t blend_mode, use_z_buffer, culling_aspect, use_billboard;
        struct {
            SParticleSizeKey start;
            int32_t start_exe_type;  // `start.exe_type`
            int32_t use_middle;
            SParticleSizeKey middle;
            int32_t middle_exe_type;
            float middle_timing;
            int32_t middle_tempo;
            int32_t use_end;
            SParticleSizeKey end;
            int32_t end_exe_type;
            int32_t end_tempo;
            SParticleFrameRange frame;
        } size;
        struct {
            int32_t culc_mode;
            SParticleColor start;
            int32_t start_use_random;
            SParticleColor start_random_range;
            int32_t use_middle;
            SParticleColor middle;
            float middle_timing;
            int32_t middle_tempo;
            int32_t middle_use_random;
            SParticleColor middle_random_range;
            int32_t middle_only_alpha;
            int32_t use_end;
            SParticleColor end;
            int32_t end_tempo;
            int32_t end_use_random;
            SParticleColor end_random_range;
            int32_t end_only_alpha;
            SParticleFrameRange frame;
        } color;
    } sprite;
    struct {
        struct {
            int32_t num, use_random, random_range;
        } particle_num;
        int32_t use_particle_age;
        SParticleDelay particle_age;
        int32_t patturn;
        int32_t count;
        int32_t suspend_time;
        int32_t use_delay;
        struct {
            int32_t time, use_random, random_range, order;
        } delay;
        SParticleMakeEntry same_time_make_particle, endress_make_particle, lost_time_make_particle;
    } occur;
    struct {
        SParticleSound same_time_play, lost_time_play;
    } sound;
    struct {
        int32_t use_bounding_point;
        int32_t use_bounding_circle;
        struct {
            float radius;
            SParticleVector3 rotate;
            int32_t make_type, spectrum_type;
            float first_angle, interval_angle, interval_duration_angle;
        } circle;
        int32_t use_bounding_sphere;
        struct {
            float radius;
            int32_t make_type, spectrum_type;
            float latitude_angle, longitude_angle;
            int32_t use_base_point_select_range;
            float latitude_select_range, longitude_select_range;
        } sphere;
        int32_t use_bounding_box;
        struct {
            SParticleSides<float> size;
            SParticleVector3 rotate;
            int32_t make_type;
            SParticleSides<int32_t> aspect;
        } box;
    } location;
    struct {
        SParticleRotateAxis z, x, y;
    } rotate;
    struct {
        SParticleXYZ<SParticleReversibleValue> velocity, acceleration;
        SParticleXYZ<SParticleResistValue> regist;
        int32_t use_base_point;
        int32_t use_absolute_vector;
        SParticleXYZ<SParticleRandomValue> absolute_vector;
        int32_t use_circle;
        struct {
            SParticleVector3 rotate;
            int32_t diffuse_type, diffuse_order;
            float first_diffuse_angle, diffuse_angle, diffuse_duration_angle;
        } circle;
        int32_t use_sphere;
        struct {
            SParticleRandomValue latitude_angle, longitude_angle;
            int32_t diffuse_type;
        } sphere;
        struct {
            SParticleReversibleValue x, y, z;
            int32_t use_middle;
            SParticleMiddleStage<SParticleReversibleValue> middle;
            int32_t use_end;
            SParticleEndStage<SParticleReversibleValue> end;
            SParticleReversibleValue power;
        } attract;
        int32_t use_gravity;
        struct {
            float acceleration, factor;
        } gravity;
        int32_t use_earth;
        struct {
            float height, restitution;
            int32_t touch_action;
            char touch_sound_filename[256];
        } earth;
        int32_t use_box_range;
        struct {
            SParticleSides<float> size;
            SParticleSides<int32_t> aspect;
            SParticleSides<float> restitution;
            SParticleSides<int32_t> touch_action;
            SParticleSides<SParticleName256> touch_sound_files;
        } box_range;
        int32_t use_sphere_range;
        struct {
            float radius, restitution;
            int32_t touch_action;
            char touch_sound_filename[256];
        } sphere_range;
    } move;
    struct {
        struct {
            SParticleRandomValue x, y, z;
            int32_t use_middle;
            SParticleMiddleStage<SParticleRandomValue> middle;
            int32_t use_end;
            SParticleEndStage<SParticleRandomValue> end;
        } radius;
        struct {
            int32_t use_absolute_vector;
            float x, y, z;
            int32_t use_uniform;
            struct {
                float first_value, duration;
            } uniform;
            int32_t use_random;
        } first_angle;
        struct {
            SParticleAngularAxis x, y, z;
            int32_t use_middle;
            SParticleMiddleStage<SParticleReversibleValue> middle;
            int32_t use_end;
            SParticleEndStage<SParticleReversibleValue> end;
        } angular_velocity;
    } turn;
    int32_t version;
    int32_t texture_count;
    int32_t texture_use_count;
    int32_t texture_random;
    struct {
        char name[100];
        int32_t size, width;
    } font;
    struct {
        int32_t num;
        float time;
        int32_t shulink_tail_enable, fade_tail_enable, sync_life_time;
    } polyline;
    uint8_t reserved[44];
    int32_t reserved_word;
};

inline constexpr size_t kParticleRecordSize = 5556;
// Files of the old layout hold the record up to the end of `turn`.
inline constexpr size_t kParticleOldRecordSize = 5364;
static_assert(sizeof(SParticleParameter) == kParticleRecordSize);
static_assert(offsetof(SParticleParameter, sprite) == 628);
static_assert(offsetof(SParticleParameter, occur) == 920);
static_assert(offsetof(SParticleParameter, sound) == 1352);
static_assert(offsetof(SParticleParameter, location) == 1880);
static_assert(offsetof(SParticleParameter, rotate) == 2028);
static_assert(offsetof(SParticleParameter, move) == 2244);
static_assert(offsetof(SParticleParameter, move.earth) == 2704);
static_assert(offsetof(SParticleParameter, move.sphere_range) == 4612);
static_assert(offsetof(SParticleParameter, turn) == 4880);
static_assert(offsetof(SParticleParameter, turn.angular_velocity) == 5048);
static_assert(offsetof(SParticleParameter, version) == kParticleOldRecordSize);
static_assert(offsetof(SParticleParameter, polyline) == 5488);

// A record with its texture list: `texture_filename` first, then the extra
// names of the file.
struct SParticleDefinition {
    SParticleParameter parameter{};
    std::vector<std::string> textures;
};

// The text of a char[n] field: up to the first NUL or the array's end.
std::string particleText(const char* field, size_t size);
template <size_t N>
std::string particleText(const char (&field)[N])
{
    return particleText(field, N);
}

enum class ParticleFieldKind { Int, Float, Text };
struct SParticleField {
    std::string path;  // key path, keys joined by dots
    uint32_t offset;
    ParticleFieldKind kind;
    uint32_t size;  // bytes
};
// Every field of the record but the reserved bytes, in record order.
const std::vector<SParticleField>& particleFields();

// The curve index a tempo of a version 3 or older file stands for.
int32_t translateOldTempo(int32_t stored);

// The longest head start a definition may give: a particle or child whose
// delay is negative is caught up by that much at its first step, so a
// longer one (ten minutes, 36,000 frames) is taken as damage.
constexpr int64_t kLongestHeadStartMs = 600000;
// Why the times of a record are damage, or empty: delays that would start
// a particle or a child further back than the longest head start, or a
// trail time that is not a finite number (a trail that is never trimmed
// grows by a point every frame for as long as the game runs).
std::string particleTimeFault(const SParticleParameter& p);

// Reads a ".particle" file's bytes into a definition, with the version
// rules applied. False (the definition untouched, why in *why when given)
// for a file shorter than the old layout, longer than it but without a
// whole record, or whose times are damage (particleTimeFault).
bool parseParticleFile(const uint8_t* data, size_t size, SParticleDefinition& out, std::string* why = nullptr);

}  // namespace Ostrel
