#include "render/font/FontManager.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <hb.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "Zelta/FileManager.h"
#include "Zelta/IFile.h"
#include "Zelta/ReadFully.h"
#include "Zelta/RegularFile.h"
#include "core/root/CoreObject.h"

namespace Zelta {

namespace {

const int kCharsets[13] = {0, 186, 136, 238, 134, 161, 129, 77, 255, 204, 128, 2, 162};

// The largest installed font file taken: the largest fonts there are, whole
// East Asian collections, are tens of megabytes, and the face chosen is read
// whole.
constexpr uint64_t kLargestInstalledFont = uint64_t{256} << 20;

// FreeType reads an installed font through the descriptor it was opened
// with, never by its name again: what another program puts at the name
// meanwhile is not read. A count of 0 asks only whether offset is in the
// file.
unsigned long ReadFontStream(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count)
{
    if (count == 0) return offset > stream->size ? 1 : 0;
    const int fd = static_cast<int>(stream->descriptor.value);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Family and full names of a face in every language its name table holds,
// so a face asked for by its localised name is found too.
std::vector<std::string> FaceNames(FT_Face face)
{
    std::vector<std::string> names;
    if (face->family_name) names.push_back(Lower(face->family_name));
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
        if (name.name_id != TT_NAME_ID_FONT_FAMILY && name.name_id != TT_NAME_ID_FULL_NAME &&
            name.name_id != TT_NAME_ID_TYPOGRAPHIC_FAMILY)
            continue;
        std::string text;
        if (name.platform_id == TT_PLATFORM_MICROSOFT) {
            for (FT_UInt k = 0; k + 1 < name.string_len; k += 2) {
                uint32_t c = static_cast<uint32_t>(name.string[k] << 8 | name.string[k + 1]);
                if (c >= 0xD800 && c < 0xDC00 && k + 3 < name.string_len) {
                    const uint32_t low = static_cast<uint32_t>(name.string[k + 2] << 8 | name.string[k + 3]);
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    k += 2;
                }
                AppendUtf8(text, c);
            }
        } else if (name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN) {
            for (FT_UInt k = 0; k < name.string_len; ++k)
                if (name.string[k] < 0x80) text += static_cast<char>(name.string[k]);
        }
        if (!text.empty()) names.push_back(Lower(text));
    }
    return names;
}

struct FaceSource {
    std::shared_ptr<const std::vector<uint8_t>> data;  // registered fonts
    std::string path;                                   // installed fonts, read when chosen
    long index = 0;
    std::vector<std::string> names;
};

// The process's fonts: one FreeType library, the registered faces and,
// scanned on the first name no registered face has, the installed ones.
class FontRegistry {
public:
    // Never destroyed: renderers released during the process's own exit
    // still close their faces on a live library.
    static FontRegistry& Get()
    {
        static FontRegistry* registry = new FontRegistry;
        return *registry;
    }

    FT_Library Library() const { return m_library; }
    // True the first time a name is given a stand-in: it is said once.
    bool FirstStandIn(const std::string& wanted)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_standInsSaid.insert(Lower(wanted)).second;
    }
    int RegisteredCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_registered.size());
    }
    std::mutex& Lock() { return m_mutex; }

    int Add(std::vector<uint8_t> bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_library || bytes.empty()) return 0;
        auto data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        return static_cast<int>(Collect(data, {}, RegularFile(), m_registered));
    }

    // The face for the name: registered first, then installed, then a
    // stand-in (the first registered, else the first installed face).
    bool Find(const std::string& wanted, FaceSource& out, bool& standIn)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string name = Lower(wanted);
        standIn = false;
        if (FindIn(m_registered, name, out)) return true;
        ScanInstalled();
        if (FindIn(m_installed, name, out)) return true;
        standIn = true;
        if (!m_registered.empty()) {
            out = m_registered.front();
            return true;
        }
        if (!m_installed.empty()) {
            out = m_installed.front();
            return true;
        }
        return false;
    }

private:
    FontRegistry()
    {
        if (FT_Init_FreeType(&m_library) != 0) m_library = nullptr;
    }
    static bool FindIn(const std::vector<FaceSource>& faces, const std::string& name, FaceSource& out)
    {
        for (const auto& face : faces)
            if (std::find(face.names.begin(), face.names.end(), name) != face.names.end()) {
                out = face;
                return true;
            }
        return false;
    }

    // The faces of the registered bytes data, or of the installed file at
    // path, open as installed.
    size_t Collect(const std::shared_ptr<const std::vector<uint8_t>>& data, const std::string& path,
                   const RegularFile& installed, std::vector<FaceSource>& into)
    {
        size_t added = 0;
        long count = 1;
        for (long index = 0; index < count; ++index) {
            FT_Face face = nullptr;
            FT_StreamRec stream{};
            stream.size = static_cast<unsigned long>(installed.Size());
            stream.descriptor.value = installed.Get();
            stream.read = &ReadFontStream;
            FT_Open_Args args{};
            args.flags = FT_OPEN_STREAM;
            args.stream = &stream;
            const FT_Error error =
                data ? FT_New_Memory_Face(m_library, data->data(), static_cast<FT_Long>(data->size()), index, &face)
                     : FT_Open_Face(m_library, &args, index, &face);
            if (error != 0) break;
            count = face->num_faces;
            into.push_back({data, path, index, FaceNames(face)});
            FT_Done_Face(face);
            ++added;
        }
        return added;
    }

    void ScanInstalled()
    {
        if (m_scanned || !m_library) return;
        m_scanned = true;
        std::vector<std::string> files;
        std::error_code error;
        for (const char* root : {"/usr/share/fonts", "/usr/local/share/fonts"}) {
            for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
                 it.increment(error)) {
                const std::string ext = Lower(it->path().extension().string());
                if (ext == ".ttf" || ext == ".ttc" || ext == ".otf") files.push_back(it->path().string());
            }
            error.clear();
        }
        std::sort(files.begin(), files.end());
        // A font folder may be writable by others than the system's
        // packages: only regular files are read, never waited on.
        for (const auto& file : files) {
            const RegularFile installed = RegularFile::Open(file.c_str(), O_RDONLY, kLargestInstalledFont);
            if (installed.Get() >= 0) Collect(nullptr, file, installed, m_installed);
        }
    }

    std::mutex m_mutex;
    FT_Library m_library = nullptr;
    std::vector<FaceSource> m_registered;
    std::vector<FaceSource> m_installed;
    bool m_scanned = false;
    std::set<std::string> m_standInsSaid;
};

int Round26(FT_Pos value) { return static_cast<int>((value + 32) >> 6); }

// Characters that keep their upright form in a vertical line: the wide
// scripts and punctuation of East Asian text and their full-width forms.
// Everything else (Latin, digits, half-width forms) is laid sideways.
bool StandsUpright(uint32_t code)
{
    static const struct {
        uint32_t first, last;
    } ranges[] = {
        {0x00A7, 0x00A7}, {0x00A9, 0x00A9}, {0x00AE, 0x00AE}, {0x00B1, 0x00B1}, {0x00BC, 0x00BE},
        {0x00D7, 0x00D7}, {0x00F7, 0x00F7}, {0x1100, 0x11FF}, {0x2016, 0x2016}, {0x2020, 0x2021},
        {0x2030, 0x2031}, {0x203B, 0x203C}, {0x2042, 0x2042}, {0x2047, 0x2049},
        {0x2160, 0x218F}, {0x2460, 0x24FF}, {0x25A0, 0x27BF}, {0x2E80, 0xA4CF}, {0xA960, 0xA97F},
        {0xAC00, 0xD7FF}, {0xE000, 0xFAFF}, {0xFE10, 0xFE1F}, {0xFE30, 0xFE6F}, {0xFF01, 0xFF60},
        {0xFFE0, 0xFFE7}, {0x1F000, 0x1FAFF}, {0x20000, 0x3FFFF},
    };
    for (const auto& range : ranges)
        if (code >= range.first && code <= range.last) return true;
    return false;
}

}  // namespace

// An open FreeType face with the bytes it reads from, and for vertical
// renderers the same bytes opened for shaping.
struct FontFace {
    std::shared_ptr<const std::vector<uint8_t>> data;
    FT_Face face = nullptr;
    hb_font_t* shaper = nullptr;
    ~FontFace()
    {
        if (shaper) hb_font_destroy(shaper);
        if (face) {
            std::lock_guard<std::mutex> lock(FontRegistry::Get().Lock());
            FT_Done_Face(face);
        }
    }

    // The glyph the font's vertical features (vert, vrt2) put in place of
    // the character's own in a top-to-bottom line; 0 when they change
    // nothing or the font has no such features.
    FT_UInt VerticalForm(uint32_t code, FT_UInt horizontal) const
    {
        if (!shaper || horizontal == 0) return 0;
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf32(buffer, &code, 1, 0, 1);
        hb_buffer_set_direction(buffer, HB_DIRECTION_TTB);
        // Fonts file their vertical forms under the Han or kana scripts or
        // the default one; HarfBuzz falls back from Han to the default.
        hb_buffer_set_script(buffer, HB_SCRIPT_HAN);
        hb_buffer_set_language(buffer, hb_language_from_string("ja", -1));
        static const hb_feature_t features[2] = {
            {HB_TAG('v', 'e', 'r', 't'), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
            {HB_TAG('v', 'r', 't', '2'), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        };
        hb_shape(shaper, buffer, features, 2);
        unsigned count = 0;
        const hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(buffer, &count);
        const FT_UInt shaped = count == 1 ? glyphs[0].codepoint : 0;
        hb_buffer_destroy(buffer);
        return shaped != horizontal ? shaped : 0;
    }
};

int CharsetFromIndex(int index) { return (index >= 0 && index < 13) ? kCharsets[index] : kDefaultCharset; }

int RegisterFontData(std::vector<uint8_t> bytes) { return FontRegistry::Get().Add(std::move(bytes)); }

int GetRegisteredFaceCount() { return FontRegistry::Get().RegisteredCount(); }

// ---- placement and blending -------------------------------------------------

void PlaceGlyph(const FontMetrics& metrics, const GlyphBox& box, int vertical, GlyphData& out)
{
    out.left = box.originX;
    out.top = metrics.ascent - box.originY;
    out.bitmapWidth = (box.width + 3) & ~3;
    out.bearing = 0;
    out.overhang = 0;
    // The rules run along the advance: across for horizontal text, down
    // for vertical text.
    int along = box.advance;
    if (box.originX < 0) {
        out.bearing = box.originX;
        out.left = 0;
        along = box.advance - box.originX;
    }
    if (along < out.left + out.bitmapWidth) along = out.left + out.bitmapWidth;
    if (out.bearing + along > box.advance) out.overhang = box.advance - along - out.bearing;
    out.cellWidth = vertical ? metrics.height : along;
    out.cellHeight = vertical ? along : metrics.height;
}

int BlendGlyph(const GlyphData& glyph, int vertical, int grayBias, uint32_t* pixels, int x, int y, unsigned pitch,
               int rows, uint32_t colour)
{
    if (glyph.bitmapSize <= 0 || !glyph.bitmap || !pixels) return 0;
    const uint32_t alphaIn = colour >> 24, rgb = colour & 0xFFFFFFu;
    const int w = glyph.bitmapWidth, h = glyph.bitmapHeight;
    if (w <= 0 || h <= 0) return 0;
    const auto bytes = static_cast<size_t>(glyph.bitmapSize);
    std::vector<uint32_t> image(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            uint32_t alpha = 0;
            if (glyph.oneBit) {
                const size_t at = static_cast<size_t>(r) * static_cast<size_t>(glyph.rowPitch) + static_cast<size_t>(c / 8);
                const uint32_t bit = at < bytes ? (glyph.bitmap[at] >> (7 - c % 8)) & 1u : 0u;
                alpha = (bit * alphaIn * 255) >> 8;
            } else {
                const size_t at = static_cast<size_t>(r) * static_cast<size_t>(glyph.rowPitch) + static_cast<size_t>(c);
                const uint32_t level = at < bytes ? glyph.bitmap[at] : 0u;
                if (level != 0) {
                    const uint32_t bias = static_cast<uint32_t>(std::clamp(grayBias, 0, 255));
                    alpha = std::min<uint32_t>(255, (((level * (255 - bias)) / 63 + bias) * alphaIn) >> 8);
                }
            }
            image[static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(c)] = alpha << 24 | rgb;
        }
    const int stride = static_cast<int>(pitch / 4);
    auto blend = [](uint32_t& d, uint32_t s) {
        if ((d >> 24) == 0) {
            d = s;
            return;
        }
        const uint32_t a = s >> 24;
        uint32_t result = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const uint32_t dc = (d >> shift) & 0xFF, sc = shift == 24 ? a : (s >> shift) & 0xFF;
            const uint32_t v = dc * (255 - a) + sc * a;
            result |= ((v * 257 + 32767) / 65535) << shift;
        }
        d = result;
    };
    for (int r = glyph.top; r < glyph.top + h; ++r)
        for (int c = glyph.left; c < glyph.left + w; ++c) {
            if (r < 0 || c < 0) continue;
            // In 64 bits: a glyph placed near the ends of an int is off the
            // picture, not wrapped onto it.
            int64_t column, row;
            if (vertical) {
                if (c >= glyph.cellHeight || r >= glyph.cellWidth) continue;
                column = int64_t{x} + glyph.cellWidth - 1 - r;
                row = int64_t{y} + c;
            } else {
                if (r >= glyph.cellHeight || c >= glyph.cellWidth) continue;
                column = int64_t{x} + c;
                row = int64_t{y} + r;
            }
            if (row < 0 || row >= rows || column < 0 || column >= stride) continue;
            blend(pixels[static_cast<size_t>(row) * static_cast<size_t>(stride) + static_cast<size_t>(column)],
                  image[static_cast<size_t>(r - glyph.top) * static_cast<size_t>(w) + static_cast<size_t>(c - glyph.left)]);
        }
    return 0;
}

// ---- the renderer -------------------------------------------------------------

CFontRendererFreeType::~CFontRendererFreeType() = default;

int CFontRendererFreeType::Create(const char* face, int charsetIndex, int size, int weight, int vertical, int italic,
                                  int grayBias)
{
    m_charset = CharsetFromIndex(charsetIndex);
    m_vertical = vertical;
    m_italic = italic;
    m_grayBias = std::clamp(grayBias, 0, 255);
    FaceSource source;
    FontRegistry& registry = FontRegistry::Get();
    bool standIn = false;
    if (registry.Library() && registry.Find(face ? face : "", source, standIn)) {
        auto opened = std::make_unique<FontFace>();
        opened->data = source.data;
        if (!opened->data) {
            // Read whole, as it is now: what is at the name may have
            // changed since the scan, into anything.
            RegularFile installed = RegularFile::Open(source.path.c_str(), O_RDONLY, kLargestInstalledFont);
            std::vector<uint8_t> bytes;
            if (installed.Get() < 0 || !installed.ReadAll(bytes))
                std::fprintf(stderr, "Zelta: the font file \"%s\" cannot be read: %s\n", source.path.c_str(),
                             installed.Why().c_str());
            opened->data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        }
        std::lock_guard<std::mutex> lock(registry.Lock());
        if (!opened->data->empty() && FT_New_Memory_Face(registry.Library(), opened->data->data(), static_cast<FT_Long>(opened->data->size()),
                               source.index, &opened->face) == 0)
            m_face = std::move(opened);
    }
    if (m_face && vertical) {
        // The shaper reads the same bytes, which the face keeps alive.
        hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(m_face->data->data()),
                                         static_cast<unsigned>(m_face->data->size()), HB_MEMORY_MODE_READONLY,
                                         nullptr, nullptr);
        hb_face_t* shapedFace = hb_face_create(blob, static_cast<unsigned>(source.index));
        m_face->shaper = hb_font_create(shapedFace);
        hb_face_destroy(shapedFace);
        hb_blob_destroy(blob);
    }
    // A misspelt name draws in another face, which may lack the script's
    // characters: the name and the face drawn instead are said. An empty
    // name asks for no face in particular, and takes the first one unsaid;
    // only a text that draws nothing at all is said for it.
    const bool named = face && *face;
    if (standIn && (named || !m_face) && registry.FirstStandIn(face ? face : "")) {
        if (!m_face)
            std::fprintf(stderr, "Zelta: no font is named \"%s\", and no font stands in: its text draws nothing\n",
                         face ? face : "");
        else
            std::fprintf(stderr, "Zelta: no font is named \"%s\"; \"%s\" stands in%s\n", face ? face : "",
                         m_face->face->family_name ? m_face->face->family_name : "",
                         FT_Get_Char_Index(m_face->face, 0x3042) == 0 ? ", which has no Japanese characters" : "");
    }
    const int pixels = std::max(size, 1);
    if (m_face) {
        FT_Face ft = m_face->face;
        // Sizes past what the rasteriser takes are clamped, never refused.
        FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(std::min(pixels, 4096)));
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
        if (os2 && (os2->usWinAscent || os2->usWinDescent) && FT_IS_SCALABLE(ft)) {
            m_metrics.ascent = Round26(FT_MulFix(os2->usWinAscent, ft->size->metrics.y_scale));
            m_metrics.height = m_metrics.ascent + Round26(FT_MulFix(os2->usWinDescent, ft->size->metrics.y_scale));
        } else {
            m_metrics.ascent = Round26(ft->size->metrics.ascender);
            m_metrics.height = m_metrics.ascent - Round26(ft->size->metrics.descender);
        }
        m_metrics.maxCharWidth = Round26(ft->size->metrics.max_advance);
        m_bold = weight >= 600 && !(ft->style_flags & FT_STYLE_FLAG_BOLD);
    }
    const int wide = m_metrics.maxCharWidth * 135 / 100;
    m_cell[0] = vertical ? m_metrics.height : wide;
    m_cell[1] = vertical ? wide : m_metrics.height;
    return 0;
}

std::string CFontRendererFreeType::GetFamilyName() const
{
    return (m_face && m_face->face->family_name) ? m_face->face->family_name : "";
}

int* CFontRendererFreeType::GetMetrics(int out[2])
{
    out[0] = m_cell[0];
    out[1] = m_cell[1];
    return out;
}

bool CFontRendererFreeType::LoadGlyph(unsigned code, int oneBit, FT_Pos& advance)
{
    FT_Face ft = m_face->face;
    FT_UInt index = FT_Get_Char_Index(ft, code);
    // A vertical line stands East Asian characters upright, in the
    // vertical form the font gives them where it has one, and lays
    // everything else (Latin runs) on its side: the outline stays as it
    // is and drawing turns it a quarter clockwise.
    bool upright = false;
    if (m_vertical) {
        const FT_UInt vertical = m_face->VerticalForm(code, index);
        upright = vertical != 0 || StandsUpright(code);
        if (vertical != 0) index = vertical;
    }
    const FT_Int32 target = oneBit ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
    if (FT_Load_Glyph(ft, index, FT_LOAD_NO_BITMAP | target) != 0) return false;
    FT_GlyphSlot slot = ft->glyph;
    advance = slot->advance.x;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        if (m_bold) {
            const FT_Pos strength = std::max<FT_Pos>(64, FT_MulFix(ft->units_per_EM, ft->size->metrics.y_scale) / 24);
            FT_Outline_Embolden(&slot->outline, strength);
            advance += strength;
        }
        if (m_italic && !(ft->style_flags & FT_STYLE_FLAG_ITALIC)) {
            FT_Matrix shear = {0x10000, 0x0366A, 0, 0x10000};
            FT_Outline_Transform(&slot->outline, &shear);
        }
        if (upright) {
            // Upright glyph turned a quarter turn anticlockwise, its top at the
            // start of the advance and its middle on the cell's middle;
            // drawing turns it back.
            FT_Matrix turn = {0, -0x10000, 0x10000, 0};
            FT_Outline_Transform(&slot->outline, &turn);
            FT_Outline_Translate(&slot->outline, m_metrics.ascent * 64,
                                 (m_metrics.ascent * 64 - m_metrics.height * 32) - advance / 2);
            advance = FT_HAS_VERTICAL(ft) ? slot->metrics.vertAdvance : m_metrics.height * 64;
        }
    }
    return true;
}

GlyphData* CFontRendererFreeType::MeasureGlyph(GlyphData* out, unsigned code, int oneBit)
{
    std::memset(out, 0, sizeof(*out));
    out->code = static_cast<int32_t>(code);
    out->oneBit = oneBit ? 1 : 0;
    // The cell along the advance is the advance, or longer where the
    // glyph starts left of its origin or its bitmap reaches past the
    // advance: the advance alone is what holds without drawing.
    GlyphBox box;
    if (m_face) {
        std::lock_guard<std::mutex> lock(FontRegistry::Get().Lock());
        FT_Pos advance = 0;
        if (LoadGlyph(code, oneBit, advance)) box.advance = Round26(advance);
    }
    PlaceGlyph(m_metrics, box, m_vertical, *out);
    return out;
}

GlyphData* CFontRendererFreeType::RenderGlyph(GlyphData* out, unsigned code, int oneBit)
{
    std::memset(out, 0, sizeof(*out));
    out->valid = 1;
    out->code = static_cast<int32_t>(code);
    out->oneBit = oneBit ? 1 : 0;
    GlyphBox box;
    std::vector<uint8_t> bitmap;
    int rowsOut = 0, pitchOut = 0;
    if (m_face) {
        std::lock_guard<std::mutex> lock(FontRegistry::Get().Lock());
        FT_Pos advance = 0;
        if (LoadGlyph(code, oneBit, advance)) {
            FT_GlyphSlot slot = m_face->face->glyph;
            box.advance = Round26(advance);
            const bool blank = code == 0x20 || code == 0x3000;
            if (!blank && FT_Render_Glyph(slot, oneBit ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) == 0) {
                const FT_Bitmap& bits = slot->bitmap;
                box.width = static_cast<int>(bits.width);
                box.originX = slot->bitmap_left;
                box.originY = slot->bitmap_top;
                const int w = (box.width + 3) & ~3;
                rowsOut = static_cast<int>(bits.rows);
                pitchOut = oneBit ? (w + 31) / 32 * 4 : w;
                bitmap.assign(static_cast<size_t>(pitchOut) * static_cast<size_t>(rowsOut), 0);
                for (int r = 0; r < rowsOut; ++r) {
                    const unsigned char* row = bits.buffer + static_cast<ptrdiff_t>(r) * bits.pitch;
                    uint8_t* dst = bitmap.data() + static_cast<size_t>(r) * static_cast<size_t>(pitchOut);
                    if (oneBit && bits.pixel_mode == FT_PIXEL_MODE_MONO) {
                        std::memcpy(dst, row, (bits.width + 7) / 8);
                    } else if (bits.pixel_mode == FT_PIXEL_MODE_GRAY) {
                        for (unsigned c = 0; c < bits.width; ++c) {
                            const unsigned v = row[c];
                            if (oneBit) {
                                if (v >= 128) dst[c / 8] = static_cast<uint8_t>(dst[c / 8] | (0x80u >> (c % 8)));
                            } else {
                                dst[c] = static_cast<uint8_t>((v * 64 + 127) / 255);
                            }
                        }
                    }
                }
            } else if (!blank) {
                box = GlyphBox{};
            } else {
                box.originX = Round26(slot->metrics.horiBearingX);
                box.originY = Round26(slot->metrics.horiBearingY);
            }
        }
    }
    PlaceGlyph(m_metrics, box, m_vertical, *out);
    if (!bitmap.empty()) {
        out->bitmapSize = static_cast<int32_t>(bitmap.size());
        out->rowPitch = pitchOut;
        out->bitmapHeight = rowsOut;
        out->bitmap = new uint8_t[bitmap.size()];
        std::memcpy(out->bitmap, bitmap.data(), bitmap.size());
    }
    return out;
}

void CFontRendererFreeType::FreeGlyph(GlyphData* glyph)
{
    if (!glyph) return;
    delete[] glyph->bitmap;
    glyph->bitmap = nullptr;
}

int CFontRendererFreeType::DrawGlyph(const GlyphData* glyph, uint32_t* pixels, int x, int y, unsigned pitch, int rows,
                                     uint32_t colour)
{
    if (!glyph) return 0;
    return BlendGlyph(*glyph, m_vertical, m_grayBias, pixels, x, y, pitch, rows, colour);
}

// ---- the manager ----------------------------------------------------------------

int CFontManager::AddFontFile(const char* path)
{
    IFileManager* files = m_files;
    if (!files) {
        CCore* core = GetCoreObject();
        files = core ? core->PeekFileManager() : nullptr;
    }
    if (!files || !path) return -3;
    Ref<IFile> file = Ref<IFile>::Adopt(files->Open(path, 0, FILE_OPEN_READ, 0));
    // A missing file answers as missing: the caller must learn that the
    // face it asked for will not be there.
    if (!file || !file->IsOpened()) return -3;
    // Read straight into the bytes the registry keeps, in pieces: a size
    // the file states is no promise of memory. A font larger than the
    // memory left is not registered, and that is said.
    const unsigned size = file->GetFileSize();
    std::vector<uint8_t> bytes;
    const auto read = [&file](uint8_t* to, uint64_t n) -> uint64_t {
        return file->Read(to, static_cast<unsigned int>(n));
    };
    if (size == 0xFFFFFFFFu || !ReadGrowing(read, size, 0, bytes)) {
        const std::string why = size == 0xFFFFFFFFu ? std::string("its size is not known")
                                                    : "there is no memory for its " + GroupedNumber(size) + " bytes";
        std::fprintf(stderr, "Zelta: the font file \"%s\" cannot be read: %s\n", path, why.c_str());
        return -1;
    }
    if (!bytes.empty()) RegisterFontData(std::move(bytes));
    return 0;
}

IFontRenderer* CFontManager::CreateFontRenderer(const char* face, int charsetIndex, int size, int weight,
                                                int vertical, int italic, int grayBias)
{
    auto* renderer = new CFontRendererFreeType;
    if (renderer->Create(face, charsetIndex, size, weight, vertical, italic, grayBias) < 0) {
        renderer->Release();
        return nullptr;
    }
    return renderer;
}

void InstallFonts()
{
    SetFontManagerFactory([] {
        auto* manager = new CFontManager;
        return FontManagerBinding{manager, manager};
    });
}

}  // namespace Zelta
