// The modal dialog window on SDL: controls laid out from dialog units, drawn
// with SDL's renderer and text rasterised by FreeType from the system's
// Japanese-capable font (found through fontconfig). Message boxes are drawn
// by the same window, laid out to fit their text: the window system's own
// boxes draw with fonts that have no Japanese on most desktops.

#include <SDL2/SDL.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Zelta/Dialog.h"
#include "platform/CloseSignals.h"
#include "platform/Displays.h"
#include "platform/SystemInfo.h"
#include "platform/WindowSystem.h"
#include "platform/X11Display.h"

namespace Zelta {
namespace {

// Pixels per dialog unit, horizontally and vertically: the dialog font's
// line is 13 pixels, and a full-width character of it must fit the two
// dialog units per character that the labels were laid out with.
constexpr float kUnitX = 1.625f;
constexpr float kUnitY = 1.625f;
constexpr int kFontPixels = 11;
// Text any smaller could not be read.
constexpr int kSmallestFontPixels = 6;

struct Colour {
    Uint8 r, g, b;
};
constexpr Colour kFace = {240, 240, 240};
constexpr Colour kText = {20, 20, 20};
constexpr Colour kGreyText = {150, 150, 150};
constexpr Colour kEdge = {160, 160, 160};
constexpr Colour kDarkEdge = {90, 90, 90};
constexpr Colour kWhite = {255, 255, 255};
constexpr Colour kHighlight = {0, 120, 215};
constexpr Colour kButton = {225, 225, 225};

std::vector<char32_t> DecodeUtf8(const std::string& text)
{
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
            out.push_back(U'?');
            ++i;
            continue;
        }
        char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(code);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

bool DecodePng(const void* data, std::size_t size, Platform::IconImage& out)
{
    if (!data || size == 0) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return false;
    image.format = PNG_FORMAT_RGBA;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        out = {};
        return false;
    }
    return true;
}

// A surface over the image's pixels (not a copy): free it before the image.
SDL_Surface* SurfaceOf(Platform::IconImage& image)
{
    return SDL_CreateRGBSurfaceWithFormatFrom(image.rgba.data(), image.width, image.height, 32, image.width * 4,
                                              SDL_PIXELFORMAT_RGBA32);
}

// The font file fontconfig picks for Japanese sans-serif text.
std::string FindFontFile()
{
    std::string path;
    if (!FcInit()) return path;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=ja"));
    if (!pattern) return path;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
            path = reinterpret_cast<const char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return path;
}

// The dialog font's glyphs through FreeType: measuring, breaking lines and
// rasterising text.
class GlyphFace {
public:
    GlyphFace()
    {
        if (FT_Init_FreeType(&m_library) != 0) {
            m_problem = "the font rasteriser cannot start";
            return;
        }
        const std::string file = FindFontFile();
        if (file.empty()) {
            m_problem = "no font for its text (fontconfig offers none)";
            return;
        }
        if (FT_New_Face(m_library, file.c_str(), 0, &m_face) != 0) {
            m_problem = "no font for its text (" + file + " cannot be read)";
            m_face = nullptr;
            return;
        }
        SetPixels(kFontPixels);
    }
    ~GlyphFace()
    {
        if (m_face) FT_Done_Face(m_face);
        if (m_library) FT_Done_FreeType(m_library);
    }
    GlyphFace(const GlyphFace&) = delete;
    GlyphFace& operator=(const GlyphFace&) = delete;

    bool Loaded() const { return m_face != nullptr; }

    // Sizes the text: a dialog drawn smaller than its layout has its text
    // smaller with it.
    void SetPixels(int pixels)
    {
        if (!m_face) return;
        FT_Set_Pixel_Sizes(m_face, 0, static_cast<FT_UInt>(pixels));
        m_ascent = static_cast<int>(m_face->size->metrics.ascender >> 6);
        m_lineHeight = static_cast<int>((m_face->size->metrics.ascender - m_face->size->metrics.descender) >> 6);
        m_advances.clear();
    }
    // Why no face could be loaded.
    const std::string& Problem() const { return m_problem; }
    int LineHeight() const { return m_lineHeight; }

    // Remembered per character: a long text is measured character by
    // character each time it is broken into lines.
    int Advance(char32_t code)
    {
        if (!m_face) return 0;
        const auto known = m_advances.find(code);
        if (known != m_advances.end()) return known->second;
        const int advance =
            FT_Load_Char(m_face, code, FT_LOAD_DEFAULT) == 0 ? static_cast<int>(m_face->glyph->advance.x >> 6) : 0;
        m_advances.emplace(code, advance);
        return advance;
    }

    int Width(const std::string& text)
    {
        int width = 0;
        for (char32_t code : DecodeUtf8(text)) width += Advance(code);
        return width;
    }

    // The text's lines, broken at line ends and where they would be wider
    // than width.
    std::vector<std::string> WrapLines(const std::string& text, int width)
    {
        std::vector<std::string> lines;
        std::string line;
        int lineWidth = 0;
        std::size_t i = 0;
        while (i < text.size()) {
            if (text[i] == '\r') {
                ++i;
                continue;
            }
            if (text[i] == '\n') {
                lines.push_back(line);
                line.clear();
                lineWidth = 0;
                ++i;
                continue;
            }
            std::size_t length = 1;
            const auto lead = static_cast<unsigned char>(text[i]);
            if (lead >= 0xF0) length = 4;
            else if (lead >= 0xE0) length = 3;
            else if (lead >= 0xC0) length = 2;
            const std::string piece = text.substr(i, length);
            const int advance = Width(piece);
            if (lineWidth + advance > width && !line.empty()) {
                lines.push_back(line);
                line.clear();
                lineWidth = 0;
            }
            line += piece;
            lineWidth += advance;
            i += length;
        }
        if (!line.empty()) lines.push_back(line);
        return lines;
    }

    // The text in white with its coverage as alpha, one line high; null for
    // text that draws nothing.
    SDL_Surface* Rasterise(const std::string& text)
    {
        if (!m_face || text.empty()) return nullptr;
        const std::vector<char32_t> codes = DecodeUtf8(text);
        int width = 0;
        for (char32_t code : codes) width += Advance(code);
        const int height = m_lineHeight;
        if (width <= 0 || height <= 0) return nullptr;
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
        if (!surface) return nullptr;
        SDL_FillRect(surface, nullptr, SDL_MapRGBA(surface->format, 255, 255, 255, 0));
        int pen = 0;
        for (char32_t code : codes) {
            if (FT_Load_Char(m_face, code, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot glyph = m_face->glyph;
            const FT_Bitmap& bitmap = glyph->bitmap;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                const int y = m_ascent - glyph->bitmap_top + static_cast<int>(row);
                if (y < 0 || y >= height) continue;
                auto* line = static_cast<Uint8*>(surface->pixels) + y * surface->pitch;
                for (unsigned column = 0; column < bitmap.width; ++column) {
                    const int x = pen + glyph->bitmap_left + static_cast<int>(column);
                    if (x < 0 || x >= width) continue;
                    const Uint8 coverage = bitmap.buffer[row * static_cast<unsigned>(bitmap.pitch) + column];
                    Uint8* pixel = line + x * 4;
                    pixel[0] = pixel[1] = pixel[2] = 255;
                    pixel[3] = std::max(pixel[3], coverage);
                }
            }
            pen += static_cast<int>(glyph->advance.x >> 6);
        }
        return surface;
    }

private:
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
    std::string m_problem;
    std::unordered_map<char32_t, int> m_advances;
    int m_ascent = kFontPixels;
    int m_lineHeight = kFontPixels + 4;
};

// Text drawn into textures, one per distinct string.
class TextPainter {
public:
    TextPainter(SDL_Renderer* renderer, GlyphFace& face) : m_renderer(renderer), m_face(face) {}
    ~TextPainter()
    {
        for (auto& entry : m_cache) SDL_DestroyTexture(entry.second.texture);
    }
    TextPainter(const TextPainter&) = delete;
    TextPainter& operator=(const TextPainter&) = delete;

    int LineHeight() const { return m_face.LineHeight(); }
    int Width(const std::string& text) { return m_face.Width(text); }
    std::vector<std::string> WrapLines(const std::string& text, int width) { return m_face.WrapLines(text, width); }

    // Draws text with its top-left corner at (x, y); returns its width.
    int Draw(const std::string& text, int x, int y, Colour colour)
    {
        const Entry* entry = Find(text);
        if (!entry || !entry->texture) return 0;
        SDL_SetTextureColorMod(entry->texture, colour.r, colour.g, colour.b);
        SDL_Rect target = {x, y, entry->width, entry->height};
        SDL_RenderCopy(m_renderer, entry->texture, nullptr, &target);
        return entry->width;
    }

    void DrawCentred(const std::string& text, const SDL_Rect& box, Colour colour)
    {
        const int width = Width(text);
        Draw(text, box.x + (box.w - width) / 2, box.y + (box.h - LineHeight()) / 2, colour);
    }

private:
    struct Entry {
        SDL_Texture* texture = nullptr;
        int width = 0;
        int height = 0;
    };

    const Entry* Find(const std::string& text)
    {
        auto it = m_cache.find(text);
        if (it != m_cache.end()) return &it->second;
        Entry entry;
        if (SDL_Surface* surface = m_face.Rasterise(text)) {
            entry.width = surface->w;
            entry.height = surface->h;
            entry.texture = SDL_CreateTextureFromSurface(m_renderer, surface);
            if (entry.texture) SDL_SetTextureBlendMode(entry.texture, SDL_BLENDMODE_BLEND);
            SDL_FreeSurface(surface);
        }
        return &m_cache.emplace(text, entry).first->second;
    }

    SDL_Renderer* m_renderer;
    GlyphFace& m_face;
    std::map<std::string, Entry> m_cache;
};

// What the dialog answers when it is closed rather than confirmed: the id
// of the quit button, which Escape and the close button press too.
constexpr int kCloseCommand = 2;
// How long the event loop waits before it looks again at what no event
// reports: a close request made by a signal.
constexpr int kIdleMilliseconds = 100;
constexpr int kScrollBarWidth = 12;
// How far a text box's text stands in from its left and right edges; half
// that above and below.
constexpr int kTextBoxInset = 4;

struct Control {
    DialogControl desc;
    SDL_Rect rect;
    std::string text;
    int checked = 0;
    int enabled = 1;
    std::vector<std::string> items;
    int selection = -1;
    int scroll = 0;
    SDL_Texture* picture = nullptr;
    // A picture control's drawn icon, in place of a picture.
    Platform::MessageBoxIcon icon = Platform::MessageBoxIcon::None;
    // The text as it was last laid out in lines, kept while the text and
    // the control's size stay: breaking a long text measures every
    // character of it.
    std::string laidOutText;
    int laidOutWidth = -1;
    int laidOutHeight = -1;
    std::vector<std::string> lines;
    int shownLines = 1;
    bool scrolls = false;
};

// Where a drop-down box's open list goes: the first visible row's top, the
// number of rows shown and whether they are fewer than the items (then a
// scroll bar runs beside them).
struct ListPlace {
    int top;
    int rows;
    bool scrolls;
};

// Pixels for dialog units; scale below 1 draws the dialog smaller than its
// layout.
int ToPixelsX(int units, float scale = 1.0f)
{
    return static_cast<int>(static_cast<float>(units) * kUnitX * scale + 0.5f);
}
int ToPixelsY(int units, float scale = 1.0f)
{
    return static_cast<int>(static_cast<float>(units) * kUnitY * scale + 0.5f);
}

Control MakeControl(const DialogControl& desc, const SDL_Rect& rect)
{
    Control control;
    control.desc = desc;
    control.rect = rect;
    control.text = desc.text ? desc.text : "";
    return control;
}

std::vector<Control> ControlsOf(const DialogTemplate& layout, float scale)
{
    std::vector<Control> controls;
    for (std::size_t i = 0; i < layout.controlCount; ++i) {
        const DialogControl& desc = layout.controls[i];
        SDL_Rect rect = {ToPixelsX(desc.x, scale), ToPixelsY(desc.y, scale), ToPixelsX(desc.width, scale),
                         ToPixelsY(desc.height, scale)};
        // A drop-down list's height is that of its open list; closed it
        // shows one line, and its open list goes where the dialog has room.
        if (desc.kind == DIALOG_COMBO_BOX) rect.h = ToPixelsY(12, scale);
        controls.push_back(MakeControl(desc, rect));
    }
    return controls;
}

// The event's window, 0 for events that name none.
Uint32 WindowOf(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_WINDOWEVENT: return event.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return event.key.windowID;
    case SDL_TEXTEDITING: return event.edit.windowID;
    case SDL_TEXTINPUT: return event.text.windowID;
    case SDL_MOUSEMOTION: return event.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return event.button.windowID;
    case SDL_MOUSEWHEEL: return event.wheel.windowID;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: return event.tfinger.windowID;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE: return event.drop.windowID;
    default: return 0;
    }
}

// The next event for the dialog's window, waited for at most the given time;
// false when none came, and the loop asks again. SDL is asked to read X
// events only once the connection was looked at (Platform::CheckX11Connection),
// and stops reading where it breaks (Platform::ReadX11Events); on an X
// display the wait is for the connection itself. Once the connection broke,
// only what SDL holds is taken, and the wait is the loop's idle time.
bool WaitSdlEvent(SDL_Window* window, SDL_Event& event, int milliseconds)
{
    if (Platform::CheckX11Connection()) {
        if (!Platform::OnX11Display(window)) return SDL_WaitEventTimeout(&event, milliseconds) == 1;
        int taken = 0;
        if (!Platform::ReadX11Events([&] { taken = SDL_PollEvent(&event); })) return false;
        if (taken == 1) return true;
        if (milliseconds > 0) Platform::WaitForX11Events(window, milliseconds);
        return false;
    }
    if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) return true;
    SDL_Delay(static_cast<Uint32>(milliseconds));
    return false;
}

bool IsPlayerInput(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTEDITING:
    case SDL_TEXTEDITING_EXT:
    case SDL_TEXTINPUT:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: return true;
    default: return false;
    }
}

class SdlDialog final : public IDialog {
public:
    // The window goes at place: on a bare display its client area, under
    // a window manager the frame it puts round the window; face is loaded.
    SdlDialog(std::string caption, const SDL_Rect& place, std::vector<Control> controls,
              IDialogProcedure& procedure, std::unique_ptr<GlyphFace> face, Uint32 windowFlags = 0)
        : m_procedure(procedure), m_caption(std::move(caption)), m_x(place.x), m_y(place.y), m_width(place.w),
          m_height(place.h), m_windowFlags(windowFlags), m_controls(std::move(controls)), m_face(std::move(face))
    {
    }

    ~SdlDialog()
    {
        for (Control& control : m_controls)
            if (control.picture) SDL_DestroyTexture(control.picture);
        m_painter.reset();
        if (m_renderer) SDL_DestroyRenderer(m_renderer);
        if (m_window) {
            // A window on a broken connection is made safe to destroy first.
            Platform::UntrackX11Window(m_window);
            SDL_DestroyWindow(m_window);
        }
    }
    SdlDialog(const SdlDialog&) = delete;
    SdlDialog& operator=(const SdlDialog&) = delete;

    // False when the window system refuses the window (its reason is in
    // SDL_GetError), or the desktop went as it was made (Lost).
    bool Open()
    {
        if (Platform::X11ConnectionLost()) {
            m_lost = true;
            SDL_SetError("the connection to the X server was lost");
            return false;
        }
        const bool made = Platform::MakeOnX11(nullptr, [&] {
            m_window = SDL_CreateWindow(m_caption.c_str(), m_x, m_y, m_width, m_height,
                                        SDL_WINDOW_HIDDEN | m_windowFlags);
        });
        m_lost = !made || Platform::X11ConnectionLost();
        if (!m_window) return false;
        // Another program may destroy it: the dialog then closes as its
        // close button closes it.
        Platform::TrackX11Window(m_window);
        // SDL asks the server about the window as it makes it, and keeps
        // what no answer filled in where the window went meanwhile: the
        // window is not used further.
        if (m_lost || !Platform::X11WindowAlive(m_window)) {
            m_lost = true;
            SDL_SetError("the connection to the X server was lost, or the window is gone");
            return false;
        }
        // A few rectangles and text: the software renderer draws them into
        // the window system's own framebuffer. Left to itself, SDL would back
        // that framebuffer with a GL context of its own, and make it current
        // in place of the game's while a box is open.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        const bool rendering = Platform::MakeOnX11(
            m_window, [&] { m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE); });
        m_lost = !rendering || Platform::X11WindowLost(m_window);
        if (!m_renderer || m_lost) return false;
        m_painter = std::make_unique<TextPainter>(m_renderer, *m_face);
        return true;
    }

    // Whether the desktop went as the window was made: the connection to
    // the X server broke, or another program destroyed the window.
    bool Lost() const { return m_lost; }

    // What closing the dialog answers, for a dialog whose desktop went as
    // it was made: nothing of it showed, and it closes as its close button
    // closes it.
    int Close()
    {
        Command(kCloseCommand);
        return m_result;
    }

    int Run()
    {
        m_procedure.OnInitDialog(*this);
        // The focus starts on the button Enter presses, as a system dialog's
        // does; a dialog without one starts on its first control that takes
        // the focus.
        m_focus = -1;
        if (Control* button = DefaultButton()) m_focus = IndexOf(*button);
        else MoveFocus(1);
        // SDL would wait for the server's word that a window it cannot show
        // was shown. Nor is a dialog shown over a game window already gone.
        if (!Platform::X11HeldWindowLost()) Platform::ShowX11Window(m_window);
        if (!Platform::X11HeldWindowLost()) SDL_RaiseWindow(m_window);
        const Uint32 self = SDL_GetWindowID(m_window);
        // What arrived for the rest of the program while the dialog ran,
        // given back when it ends.
        std::vector<SDL_Event> others;
        bool signalled = false;
        while (!m_ended) {
            // The connection to the X server breaking, or another program
            // destroying the window, closes the dialog as its close button
            // does: nothing will ever come from its window again, and it is
            // not drawn again. After a break the game's window reads as lost
            // too, and closes at its next frame. So does the game's window
            // destroyed by another program: the game closes as its close
            // does, and its close shuts an open box first.
            if (Platform::X11HeldWindowLost()) {
                Command(kCloseCommand);
                break;
            }
            Platform::AskUnansweredShowAgain(m_window);
            Paint();
            // So does a close request made by a signal; it stays pending, so
            // the program then closes too.
            if (!signalled && Platform::CloseSignalPending()) {
                signalled = true;
                Command(kCloseCommand);
                continue;
            }
            SDL_Event event;
            if (!WaitSdlEvent(m_window, event, kIdleMilliseconds)) continue;
            do {
                const Uint32 target = WindowOf(event);
                const bool handled = (target == 0 || target == self) && Handle(event);
                // The dialog is modal: the player's input that it does not
                // take is dropped; what else comes for the rest of the
                // program is seen there later.
                if (!handled && target != self && !IsPlayerInput(event)) others.push_back(event);
            } while (!m_ended && WaitSdlEvent(m_window, event, 0));
        }
        // A lost window is not hidden: SDL would wait for the server's word
        // that it was. Its destruction makes it safe. One that another
        // program destroyed as the dialog ended is found out by asking.
        if (Platform::X11WindowAlive(m_window)) SDL_HideWindow(m_window);
        for (SDL_Event& event : others) SDL_PushEvent(&event);
        return m_result;
    }

    // IDialog
    void SetCheck(int id, int checked) override
    {
        Control* control = Find(id);
        if (!control || (control->desc.kind != DIALOG_RADIO && control->desc.kind != DIALOG_CHECK_BOX)) return;
        if (control->desc.kind == DIALOG_RADIO && checked) ClearGroup(*control);
        control->checked = checked ? 1 : 0;
    }
    int GetCheck(int id) override
    {
        const Control* control = Find(id);
        return control ? control->checked : 0;
    }
    void AddItem(int id, const char* text) override
    {
        if (Control* control = Find(id, DIALOG_COMBO_BOX)) control->items.emplace_back(text ? text : "");
    }
    void SetSelection(int id, int index) override
    {
        Control* control = Find(id, DIALOG_COMBO_BOX);
        if (!control) return;
        control->selection = index >= 0 && index < static_cast<int>(control->items.size()) ? index : -1;
    }
    int GetSelection(int id) override
    {
        const Control* control = Find(id, DIALOG_COMBO_BOX);
        return control ? control->selection : -1;
    }
    void SetText(int id, const char* text) override
    {
        if (Control* control = Find(id)) {
            control->text = text ? text : "";
            control->scroll = 0;
        }
    }
    void EnableControl(int id, int enabled) override
    {
        if (Control* control = Find(id)) control->enabled = enabled ? 1 : 0;
    }
    void SetPicture(int id, const void* png, std::size_t size) override
    {
        Control* control = Find(id, DIALOG_PICTURE);
        if (!control || !m_renderer) return;
        Platform::IconImage image;
        if (!DecodePng(png, size, image)) return;
        SDL_Surface* surface = SurfaceOf(image);
        if (!surface) return;
        if (control->picture) SDL_DestroyTexture(control->picture);
        control->picture = SDL_CreateTextureFromSurface(m_renderer, surface);
        SDL_FreeSurface(surface);
    }
    void SetIcon(const void* png, std::size_t size) override
    {
        Platform::IconImage image;
        if (!DecodePng(png, size, image)) return;
        if (SDL_Surface* surface = SurfaceOf(image)) {
            SDL_SetWindowIcon(m_window, surface);
            SDL_FreeSurface(surface);
        }
    }
    int GetMonitor(std::string& name, int rect[4]) override
    {
        // The display that holds the dialog, never a nearest one; named as
        // the engine's output list names it.
        const int display = SDL_GetWindowDisplayIndex(m_window);
        if (display < 0 || !Platform::GetDisplayName(display, name)) return 0;
        return Platform::GetDisplayRect(display, rect) ? 1 : 0;
    }
    int GetControlRect(int id, int rect[4]) override
    {
        const Control* control = Find(id);
        if (!control) return 0;
        rect[0] = control->rect.x;
        rect[1] = control->rect.y;
        rect[2] = control->rect.w;
        rect[3] = control->rect.h;
        return 1;
    }
    int GetDroppedControlRect(int id, int rect[4]) override
    {
        const Control* control = Find(id, DIALOG_COMBO_BOX);
        if (!control) return 0;
        const SDL_Rect area = ListArea(*control, PlaceList(*control));
        rect[0] = area.x;
        rect[1] = area.y;
        rect[2] = area.w;
        rect[3] = area.h;
        return 1;
    }
    void End(int result) override
    {
        m_result = result;
        m_ended = true;
    }

private:
    Control* Find(int id)
    {
        if (id < 0) return nullptr;
        for (Control& control : m_controls)
            if (control.desc.id == id) return &control;
        return nullptr;
    }
    Control* Find(int id, DialogControlKind kind)
    {
        Control* control = Find(id);
        return control && control->desc.kind == kind ? control : nullptr;
    }

    size_t IndexOf(const Control& control) const { return static_cast<size_t>(&control - m_controls.data()); }

    // The radio's group: the controls from the radio that starts it to the
    // next radio that starts another, [first, end).
    std::pair<size_t, size_t> RadioGroup(size_t member) const
    {
        size_t first = member;
        while (first > 0 && !(m_controls[first].desc.kind == DIALOG_RADIO && m_controls[first].desc.groupStart))
            --first;
        size_t end = first + 1;
        while (end < m_controls.size() &&
               !(m_controls[end].desc.kind == DIALOG_RADIO && m_controls[end].desc.groupStart))
            ++end;
        return {first, end};
    }

    // Unchecks every radio of the control's group.
    void ClearGroup(const Control& member)
    {
        const auto [first, end] = RadioGroup(IndexOf(member));
        for (size_t i = first; i < end; ++i)
            if (m_controls[i].desc.kind == DIALOG_RADIO) m_controls[i].checked = 0;
    }

    // Whether Tab stops at the control: an enabled button, check box,
    // drop-down box or text box, and of a radio group the checked radio
    // (the first enabled one while none is checked), as in a system dialog.
    bool TakesFocus(size_t index) const
    {
        const Control& control = m_controls[index];
        if (!control.enabled) return false;
        switch (control.desc.kind) {
        case DIALOG_DEFAULT_BUTTON:
        case DIALOG_BUTTON:
        case DIALOG_CHECK_BOX:
        case DIALOG_COMBO_BOX:
        case DIALOG_TEXT_BOX: return true;
        case DIALOG_RADIO: {
            if (control.checked) return true;
            const auto [first, end] = RadioGroup(index);
            for (size_t i = first; i < end; ++i) {
                const Control& other = m_controls[i];
                if (other.desc.kind == DIALOG_RADIO && other.checked) return false;
            }
            for (size_t i = first; i < end; ++i) {
                const Control& other = m_controls[i];
                if (other.desc.kind == DIALOG_RADIO && other.enabled) return i == index;
            }
            return false;
        }
        default: return false;
        }
    }

    // Moves the focus to the next control Tab stops at (step 1) or the one
    // before (-1), round the dialog's controls in their order.
    void MoveFocus(int step)
    {
        const int count = static_cast<int>(m_controls.size());
        for (int k = 1; k <= count; ++k) {
            const int index = ((m_focus < 0 ? (step > 0 ? -1 : 0) : m_focus) + step * k % count + 2 * count) % count;
            if (TakesFocus(static_cast<size_t>(index))) {
                m_focus = index;
                return;
            }
        }
    }

    Control* Focused() { return m_focus >= 0 ? &m_controls[static_cast<size_t>(m_focus)] : nullptr; }

    // The button Enter presses: the focused one, else the default one.
    Control* EnterButton()
    {
        Control* focused = Focused();
        if (focused && focused->enabled &&
            (focused->desc.kind == DIALOG_BUTTON || focused->desc.kind == DIALOG_DEFAULT_BUTTON))
            return focused;
        return DefaultButton();
    }

    // Checks the next enabled radio of the focused one's group (step 1) or
    // the one before (-1), round the group, and gives it the focus.
    void StepRadio(int step)
    {
        const auto [first, end] = RadioGroup(static_cast<size_t>(m_focus));
        const int size = static_cast<int>(end - first);
        for (int k = 1; k < size; ++k) {
            const size_t index = first + static_cast<size_t>(((m_focus - static_cast<int>(first)) + step * k % size +
                                                              size) % size);
            Control& radio = m_controls[index];
            if (radio.desc.kind != DIALOG_RADIO || !radio.enabled) continue;
            m_focus = static_cast<int>(index);
            Activate(radio);
            return;
        }
    }

    Control* DefaultButton()
    {
        for (Control& control : m_controls)
            if (control.desc.kind == DIALOG_DEFAULT_BUTTON && control.enabled) return &control;
        return nullptr;
    }

    void Command(int id)
    {
        if (id >= 0) m_procedure.OnCommand(*this, id);
    }

    // The open list goes below the box when all its rows fit in the dialog
    // there, else above it when they fit there; else it shows the rows that
    // fit on the roomier side, with a scroll bar.
    ListPlace PlaceList(const Control& combo) const
    {
        const int rowHeight = std::max(combo.rect.h, 1);
        const int count = std::max(static_cast<int>(combo.items.size()), 1);
        const int below = combo.rect.y + combo.rect.h;
        const int roomBelow = (m_height - below) / rowHeight;
        const int roomAbove = combo.rect.y / rowHeight;
        if (count <= roomBelow) return {below, count, false};
        if (count <= roomAbove) return {combo.rect.y - count * rowHeight, count, false};
        if (roomBelow >= roomAbove) return {below, std::max(roomBelow, 1), true};
        return {combo.rect.y - roomAbove * rowHeight, roomAbove, true};
    }

    // Where the open list's rows are drawn, its scroll bar with them.
    static SDL_Rect ListArea(const Control& combo, const ListPlace& place)
    {
        return {combo.rect.x, place.top, combo.rect.w, place.rows * combo.rect.h};
    }

    // The scroll bar at the right of the open list's area.
    static SDL_Rect ScrollTrack(const SDL_Rect& area)
    {
        return {area.x + area.w - kScrollBarWidth, area.y, kScrollBarWidth, area.h};
    }

    // Where the item is drawn while its list is open; empty when it is
    // scrolled out of view.
    SDL_Rect ListRow(const Control& combo, int item) const
    {
        const ListPlace place = PlaceList(combo);
        if (item < m_listTop || item >= m_listTop + place.rows) return {0, 0, 0, 0};
        const int width = combo.rect.w - (place.scrolls ? kScrollBarWidth : 0);
        return {combo.rect.x, place.top + combo.rect.h * (item - m_listTop), width, combo.rect.h};
    }

    static bool Inside(const SDL_Rect& rect, int x, int y)
    {
        const SDL_Point point = {x, y};
        return SDL_PointInRect(&point, &rect);
    }

    // True when the dialog acted on the event.
    bool Handle(const SDL_Event& event)
    {
        switch (event.type) {
        case SDL_QUIT:
            Command(kCloseCommand);
            return true;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) Command(kCloseCommand);
            return true;
        case SDL_KEYDOWN:
            HandleKey(event.key.keysym);
            return true;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button == SDL_BUTTON_LEFT) Click(event.button.x, event.button.y);
            return true;
        case SDL_MOUSEWHEEL:
            Wheel(event.wheel.y);
            return true;
        default:
            return false;
        }
    }

    // The keys of a system dialog: Tab and Shift+Tab move the focus, Space
    // presses the focused control, Enter the focused button or else the
    // default one, Escape closes; the arrows move within the focused radio
    // group and step the focused drop-down box (F4 and Alt+Down open it).
    void HandleKey(const SDL_Keysym& keysym)
    {
        const SDL_Keycode key = keysym.sym;
        if (m_openList) {
            if (key == SDLK_DOWN) MoveHighlight(1);
            if (key == SDLK_UP) MoveHighlight(-1);
            if (key == SDLK_RETURN || key == SDLK_KP_ENTER) CloseList(true);
            if (key == SDLK_ESCAPE || key == SDLK_F4 || key == SDLK_TAB) CloseList(false);
            return;
        }
        Control* focused = Focused();
        const DialogControlKind focusedKind = focused ? focused->desc.kind : DIALOG_LABEL;
        const int arrow = key == SDLK_DOWN || key == SDLK_RIGHT ? 1 : key == SDLK_UP || key == SDLK_LEFT ? -1 : 0;
        if (key == SDLK_TAB) {
            MoveFocus(keysym.mod & KMOD_SHIFT ? -1 : 1);
        } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
            if (Control* button = EnterButton()) Command(button->desc.id);
        } else if (key == SDLK_ESCAPE) {
            Command(kCloseCommand);
        } else if (key == SDLK_SPACE) {
            if (focused && focusedKind != DIALOG_COMBO_BOX && focusedKind != DIALOG_TEXT_BOX) Activate(*focused);
        } else if (focusedKind == DIALOG_RADIO && arrow != 0) {
            StepRadio(arrow);
        } else if (focusedKind == DIALOG_COMBO_BOX &&
                   (key == SDLK_F4 || (key == SDLK_DOWN && (keysym.mod & KMOD_ALT)))) {
            OpenList(*focused);
        } else if (focusedKind == DIALOG_COMBO_BOX && arrow != 0) {
            StepSelection(*focused, arrow);
        } else {
            // The arrows and page keys scroll the focused text box, or, with
            // the focus elsewhere, the text that does not all show: a long
            // report is read to its end without a mouse.
            for (Control& control : m_controls) {
                if (control.desc.kind != DIALOG_TEXT_BOX) continue;
                if (focusedKind == DIALOG_TEXT_BOX && &control != focused) continue;
                const int page = std::max(ViewOf(control).shown - 1, 1);
                if (key == SDLK_UP) ScrollText(control, -1);
                if (key == SDLK_DOWN) ScrollText(control, 1);
                if (key == SDLK_PAGEUP) ScrollText(control, -page);
                if (key == SDLK_PAGEDOWN) ScrollText(control, page);
                if (key == SDLK_HOME) ScrollText(control, INT_MIN);
                if (key == SDLK_END) ScrollText(control, INT_MAX);
            }
        }
    }

    // Moves a closed drop-down box's selection by rows, staying on its
    // items; a change is a command, as a pick from its open list is.
    void StepSelection(Control& combo, int rows)
    {
        const int count = static_cast<int>(combo.items.size());
        if (count == 0) return;
        const int next = std::clamp(combo.selection + rows, 0, count - 1);
        if (next == combo.selection) return;
        combo.selection = next;
        Command(combo.desc.id);
    }

    // What a click on the control or Space on the focused one does.
    void Activate(Control& control)
    {
        switch (control.desc.kind) {
        case DIALOG_DEFAULT_BUTTON:
        case DIALOG_BUTTON:
            Command(control.desc.id);
            return;
        case DIALOG_RADIO:
            SetCheck(control.desc.id, 1);
            Command(control.desc.id);
            return;
        case DIALOG_CHECK_BOX:
            control.checked = !control.checked;
            Command(control.desc.id);
            return;
        case DIALOG_COMBO_BOX:
            OpenList(control);
            return;
        default:
            return;
        }
    }

    void OpenList(Control& combo)
    {
        m_openList = &combo;
        m_highlight = combo.selection;
        m_listTop = 0;
        KeepHighlightInView();
    }

    // Scrolls the open list by as little as brings the highlighted row into
    // view.
    void KeepHighlightInView()
    {
        const ListPlace place = PlaceList(*m_openList);
        if (m_highlight >= 0 && m_highlight < m_listTop) m_listTop = m_highlight;
        if (m_highlight >= m_listTop + place.rows) m_listTop = m_highlight - place.rows + 1;
        ScrollListTo(m_listTop);
    }

    void ScrollListTo(int top)
    {
        const int count = static_cast<int>(m_openList->items.size());
        m_listTop = std::clamp(top, 0, std::max(count - PlaceList(*m_openList).rows, 0));
    }

    // Moves the open list's highlight, staying on its items.
    void MoveHighlight(int rows)
    {
        const int count = static_cast<int>(m_openList->items.size());
        m_highlight = std::clamp(m_highlight + rows, 0, std::max(count - 1, 0));
        KeepHighlightInView();
    }

    void CloseList(bool take)
    {
        Control* list = m_openList;
        m_openList = nullptr;
        if (take && m_highlight >= 0 && list->selection != m_highlight) {
            list->selection = m_highlight;
            Command(list->desc.id);
        }
    }

    void Click(int x, int y)
    {
        if (m_openList) {
            const ListPlace place = PlaceList(*m_openList);
            if (place.scrolls && Inside(ScrollTrack(ListArea(*m_openList, place)), x, y)) {
                // The scroll bar pages the rows, above or below its thumb.
                const SDL_Rect thumb = ListThumb(*m_openList, place);
                if (y < thumb.y) ScrollListTo(m_listTop - place.rows);
                else if (y >= thumb.y + thumb.h) ScrollListTo(m_listTop + place.rows);
                return;
            }
            const int count = static_cast<int>(m_openList->items.size());
            for (int item = 0; item < count; ++item) {
                if (Inside(ListRow(*m_openList, item), x, y)) {
                    m_highlight = item;
                    CloseList(true);
                    return;
                }
            }
            CloseList(false);
            return;
        }
        for (Control& control : m_controls) {
            if (!control.enabled || !Inside(control.rect, x, y)) continue;
            // A click gives the control it presses the focus, as a system
            // dialog's does.
            if (TakesFocus(IndexOf(control)) || control.desc.kind == DIALOG_RADIO)
                m_focus = static_cast<int>(IndexOf(control));
            switch (control.desc.kind) {
            case DIALOG_DEFAULT_BUTTON:
            case DIALOG_BUTTON:
            case DIALOG_RADIO:
            case DIALOG_CHECK_BOX:
            case DIALOG_COMBO_BOX:
                Activate(control);
                return;
            case DIALOG_TEXT_BOX: {
                // Its scroll bar pages the text, above or below its thumb.
                const TextView view = ViewOf(control);
                const SDL_Rect track = TextTrack(control);
                if (!view.scrolls || !Inside(track, x, y)) return;
                const SDL_Rect thumb =
                    ScrollThumb(track, control.scroll, view.shown, static_cast<int>(view.lines.size()));
                if (y < thumb.y) ScrollText(control, -view.shown);
                else if (y >= thumb.y + thumb.h) ScrollText(control, view.shown);
                return;
            }
            default:
                break;
            }
        }
    }

    void Wheel(int steps)
    {
        if (m_openList) {
            MoveHighlight(-steps);
            return;
        }
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        for (Control& control : m_controls) {
            if (control.desc.kind == DIALOG_TEXT_BOX && Inside(control.rect, x, y)) ScrollText(control, -steps);
        }
    }

    void Fill(const SDL_Rect& rect, Colour colour)
    {
        SDL_SetRenderDrawColor(m_renderer, colour.r, colour.g, colour.b, 255);
        SDL_RenderFillRect(m_renderer, &rect);
    }
    void Frame(const SDL_Rect& rect, Colour colour)
    {
        SDL_SetRenderDrawColor(m_renderer, colour.r, colour.g, colour.b, 255);
        SDL_RenderDrawRect(m_renderer, &rect);
    }

    // The control's text as it is laid out: its lines, broken to the width
    // inside the inset, and how many whole lines show (always one). A text
    // box whose lines do not all show gives its right edge to a scroll bar
    // and breaks its lines that much shorter.
    struct TextView {
        const std::vector<std::string>& lines;
        int shown;
        bool scrolls;
    };

    static int InsetOf(const Control& control) { return control.desc.kind == DIALOG_TEXT_BOX ? kTextBoxInset : 0; }

    TextView ViewOf(Control& control)
    {
        const SDL_Rect& r = control.rect;
        if (control.laidOutText != control.text || control.laidOutWidth != r.w || control.laidOutHeight != r.h) {
            const int inset = InsetOf(control);
            control.shownLines = std::max(1, (r.h - 2 * (inset / 2)) / m_painter->LineHeight());
            control.lines = m_painter->WrapLines(control.text, r.w - 2 * inset);
            control.scrolls =
                control.desc.kind == DIALOG_TEXT_BOX && static_cast<int>(control.lines.size()) > control.shownLines;
            if (control.scrolls) control.lines = m_painter->WrapLines(control.text, r.w - 2 * inset - kScrollBarWidth);
            control.laidOutText = control.text;
            control.laidOutWidth = r.w;
            control.laidOutHeight = r.h;
        }
        return {control.lines, control.shownLines, control.scrolls};
    }

    // The scroll bar of a text box, inside its frame.
    static SDL_Rect TextTrack(const Control& box)
    {
        const SDL_Rect& r = box.rect;
        return ScrollTrack({r.x + 1, r.y + 1, r.w - 2, r.h - 2});
    }

    // Scrolls the text box by lines, no further than shows its last line.
    void ScrollText(Control& box, int lines)
    {
        const TextView view = ViewOf(box);
        const int last = std::max(0, static_cast<int>(view.lines.size()) - view.shown);
        box.scroll = static_cast<int>(std::clamp<long long>(static_cast<long long>(box.scroll) + lines, 0, last));
    }

    // The control's text in lines, clipped to it: inset left and right and
    // half that above and below, whole lines only, from its scroll line.
    void DrawLines(Control& control)
    {
        const SDL_Rect& r = control.rect;
        const int inset = InsetOf(control);
        const int line = m_painter->LineHeight();
        ScrollText(control, 0);
        const TextView view = ViewOf(control);
        const int count = static_cast<int>(view.lines.size());
        const int first = control.desc.kind == DIALOG_TEXT_BOX ? control.scroll : 0;
        SDL_RenderSetClipRect(m_renderer, &r);
        for (int k = first; k < count && k < first + view.shown; ++k)
            m_painter->Draw(view.lines[static_cast<size_t>(k)], r.x + inset, r.y + inset / 2 + (k - first) * line,
                            control.enabled ? kText : kGreyText);
        SDL_RenderSetClipRect(m_renderer, nullptr);
        if (view.scrolls) {
            const SDL_Rect track = TextTrack(control);
            Fill(track, kFace);
            Fill(ScrollThumb(track, first, view.shown, count), kEdge);
        }
    }

    void PaintControl(Control& control)
    {
        const SDL_Rect& r = control.rect;
        const Colour text = control.enabled ? kText : kGreyText;
        const int line = m_painter->LineHeight();
        switch (control.desc.kind) {
        case DIALOG_DEFAULT_BUTTON:
        case DIALOG_BUTTON:
            Fill(r, kButton);
            Frame(r, &control == EnterButton() ? kHighlight : kEdge);
            m_painter->DrawCentred(control.text, r, text);
            break;
        case DIALOG_GROUP_BOX: {
            const SDL_Rect box = {r.x, r.y + line / 2, r.w, r.h - line / 2};
            Frame(box, kEdge);
            const int width = m_painter->Width(control.text);
            Fill({r.x + 6, r.y, width + 4, line}, kFace);
            m_painter->Draw(control.text, r.x + 8, r.y, kText);
            break;
        }
        case DIALOG_RADIO:
        case DIALOG_CHECK_BOX: {
            const int size = std::min(r.h, 10);
            const SDL_Rect mark = {r.x, r.y + (r.h - size) / 2, size, size};
            Fill(mark, kWhite);
            Frame(mark, kDarkEdge);
            if (control.checked) Fill({mark.x + 2, mark.y + 2, mark.w - 4, mark.h - 4}, text);
            // A label longer than its control is cut, as the system's would be.
            SDL_RenderSetClipRect(m_renderer, &r);
            m_painter->Draw(control.text, r.x + size + 3, r.y + (r.h - line) / 2, text);
            SDL_RenderSetClipRect(m_renderer, nullptr);
            break;
        }
        case DIALOG_COMBO_BOX: {
            Fill(r, kWhite);
            Frame(r, kDarkEdge);
            if (control.selection >= 0)
                m_painter->Draw(control.items[static_cast<size_t>(control.selection)], r.x + 4, r.y + (r.h - line) / 2,
                                text);
            // The drop-down arrow.
            SDL_SetRenderDrawColor(m_renderer, kText.r, kText.g, kText.b, 255);
            const int cx = r.x + r.w - 9, cy = r.y + r.h / 2 - 2;
            for (int k = 0; k < 4; ++k) SDL_RenderDrawLine(m_renderer, cx - 3 + k, cy + k, cx + 3 - k, cy + k);
            break;
        }
        case DIALOG_TEXT_BOX:
            Fill(r, kWhite);
            Frame(r, kDarkEdge);
            DrawLines(control);
            break;
        case DIALOG_LABEL:
            DrawLines(control);
            break;
        case DIALOG_PICTURE:
            if (control.picture) SDL_RenderCopy(m_renderer, control.picture, nullptr, &r);
            if (control.icon != Platform::MessageBoxIcon::None) DrawIcon(r, control.icon);
            break;
        }
        if (&control == Focused()) DottedFrame(FocusRing(control));
    }

    // Where the focus shows round the control: inside a button's or a box's
    // frame, round a radio's or a check box's label.
    SDL_Rect FocusRing(const Control& control)
    {
        const SDL_Rect& r = control.rect;
        switch (control.desc.kind) {
        case DIALOG_RADIO:
        case DIALOG_CHECK_BOX: {
            const int size = std::min(r.h, 10);
            const int width = std::min(m_painter->Width(control.text) + 4, r.w - size - 1);
            return {r.x + size + 1, r.y, std::max(width, 1), r.h};
        }
        case DIALOG_COMBO_BOX:
        case DIALOG_TEXT_BOX: return {r.x + 2, r.y + 2, r.w - 4, r.h - 4};
        default: return {r.x + 3, r.y + 3, r.w - 6, r.h - 6};
        }
    }

    // A rectangle's outline drawn every other pixel, the way a system dialog
    // marks the control that has the focus.
    void DottedFrame(const SDL_Rect& rect)
    {
        if (rect.w <= 0 || rect.h <= 0) return;
        std::vector<SDL_Point> dots;
        const int right = rect.x + rect.w - 1, bottom = rect.y + rect.h - 1;
        for (int x = rect.x; x <= right; x += 2) dots.push_back({x, rect.y}), dots.push_back({x, bottom});
        for (int y = rect.y; y <= bottom; y += 2) dots.push_back({rect.x, y}), dots.push_back({right, y});
        SDL_SetRenderDrawColor(m_renderer, kText.r, kText.g, kText.b, 255);
        SDL_RenderDrawPoints(m_renderer, dots.data(), static_cast<int>(dots.size()));
    }

    // A message box's icon, drawn from plain shapes in a square centred in
    // rect: a red disc with a cross (stop), a blue disc with a question mark
    // or with an "i", a yellow triangle with an exclamation mark.
    void DrawIcon(const SDL_Rect& rect, Platform::MessageBoxIcon icon)
    {
        using Platform::MessageBoxIcon;
        const int side = std::min(rect.w, rect.h);
        if (side <= 0) return;
        // Shapes are laid out on a square 32 units wide, centred on 0.
        const float unit = static_cast<float>(side) / 32.0f;
        const auto bar = [](float x, float y, float left, float top, float right, float bottom) {
            return x >= left && x <= right && y >= top && y <= bottom;
        };
        const auto back = [&](float x, float y) {
            if (icon == MessageBoxIcon::Exclamation) return y >= -14.0f && y <= 13.0f && std::abs(x) <= (y + 14.0f) * 15.0f / 27.0f;
            return x * x + y * y <= 15.0f * 15.0f;
        };
        const auto mark = [&](float x, float y) {
            switch (icon) {
            case MessageBoxIcon::Stop:
                return std::abs(x) <= 7.5f && std::abs(y) <= 7.5f && (std::abs(x - y) <= 2.2f || std::abs(x + y) <= 2.2f);
            case MessageBoxIcon::Question: {
                const float dy = y + 4.0f, ring = x * x + dy * dy;
                const bool hook = ring >= 3.0f * 3.0f && ring <= 6.5f * 6.5f && (dy <= 0.0f || (x >= 0.0f && dy <= 3.0f));
                return hook || bar(x, y, -1.5f, -1.0f, 1.5f, 4.0f) || bar(x, y, -1.5f, 6.5f, 1.5f, 9.5f);
            }
            case MessageBoxIcon::Exclamation:
                return bar(x, y, -1.5f, -7.0f, 1.5f, 4.0f) || bar(x, y, -1.5f, 7.0f, 1.5f, 10.0f);
            case MessageBoxIcon::Information:
                return bar(x, y, -1.5f, -10.0f, 1.5f, -7.0f) || bar(x, y, -1.5f, -4.0f, 1.5f, 9.0f);
            default: return false;
            }
        };
        const Colour fill = icon == MessageBoxIcon::Stop          ? Colour{200, 30, 30}
                            : icon == MessageBoxIcon::Exclamation ? Colour{240, 190, 20}
                                                                  : Colour{30, 90, 200};
        const Colour ink = icon == MessageBoxIcon::Exclamation ? kText : kWhite;
        std::vector<SDL_Point> fills, inks;
        const int left = rect.x + (rect.w - side) / 2, top = rect.y + (rect.h - side) / 2;
        for (int py = 0; py < side; ++py) {
            for (int px = 0; px < side; ++px) {
                const float x = (static_cast<float>(px) + 0.5f) / unit - 16.0f;
                const float y = (static_cast<float>(py) + 0.5f) / unit - 16.0f;
                if (!back(x, y)) continue;
                (mark(x, y) ? inks : fills).push_back({left + px, top + py});
            }
        }
        for (const auto& [points, colour] : {std::pair{&fills, fill}, std::pair{&inks, ink}}) {
            SDL_SetRenderDrawColor(m_renderer, colour.r, colour.g, colour.b, 255);
            SDL_RenderDrawPoints(m_renderer, points->data(), static_cast<int>(points->size()));
        }
    }

    // The scroll bar's thumb in its track: as long as the part shown is of
    // the whole, as far down as the first row shown is.
    static SDL_Rect ScrollThumb(const SDL_Rect& track, int first, int shown, int count)
    {
        count = std::max(count, 1);
        const int thumb = std::max(track.h * std::min(shown, count) / count, 6);
        const int last = std::max(count - shown, 1);
        return {track.x, track.y + (track.h - thumb) * std::min(first, last) / last, track.w, thumb};
    }

    SDL_Rect ListThumb(const Control& list, const ListPlace& place) const
    {
        return ScrollThumb(ScrollTrack(ListArea(list, place)), m_listTop, place.rows,
                           static_cast<int>(list.items.size()));
    }

    void PaintOpenList()
    {
        const Control& list = *m_openList;
        const ListPlace place = PlaceList(list);
        for (int item = m_listTop; item < m_listTop + place.rows && item < static_cast<int>(list.items.size());
             ++item) {
            const SDL_Rect cell = ListRow(list, item);
            const bool lit = item == m_highlight;
            Fill(cell, lit ? kHighlight : kWhite);
            m_painter->Draw(list.items[static_cast<size_t>(item)], cell.x + 4,
                            cell.y + (cell.h - m_painter->LineHeight()) / 2, lit ? kWhite : kText);
        }
        const SDL_Rect area = ListArea(list, place);
        if (place.scrolls) {
            Fill(ScrollTrack(area), kFace);
            Fill(ListThumb(list, place), kEdge);
        }
        Frame(area, kDarkEdge);
    }

    void Paint()
    {
        SDL_SetRenderDrawColor(m_renderer, kFace.r, kFace.g, kFace.b, 255);
        SDL_RenderClear(m_renderer);
        for (Control& control : m_controls) PaintControl(control);
        if (m_openList) PaintOpenList();
        SDL_RenderPresent(m_renderer);
    }

    IDialogProcedure& m_procedure;
    std::string m_caption;
    int m_x = SDL_WINDOWPOS_CENTERED;
    int m_y = SDL_WINDOWPOS_CENTERED;
    int m_width = 0;
    int m_height = 0;
    Uint32 m_windowFlags = 0;
    std::vector<Control> m_controls;
    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    std::unique_ptr<GlyphFace> m_face;
    std::unique_ptr<TextPainter> m_painter;
    Control* m_openList = nullptr;
    // The control that has the keyboard focus, an index of m_controls; -1
    // for none.
    int m_focus = -1;
    int m_highlight = -1;
    int m_listTop = 0;
    bool m_ended = false;
    bool m_lost = false;
    int m_result = 0;
};

// A message box's buttons as a dialog procedure: each answers its own id;
// Escape, the close button and a close signal answer what closing the box
// answers (the cancelling button's id where it has one).
class MessageBoxProcedure final : public IDialogProcedure {
public:
    explicit MessageBoxProcedure(int closedAnswer) : m_closedAnswer(closedAnswer) {}
    void OnInitDialog(IDialog&) override {}
    int OnCommand(IDialog& dialog, int id) override
    {
        dialog.End(id == kCloseCommand ? m_closedAnswer : id);
        return 1;
    }

private:
    int m_closedAnswer;
};

// Runs a dialog window with the video service held for its length: its
// result; -1 when there is no screen; -2 when the screen cannot show it (no
// font to write its text with, a window the window system refuses), said on
// standard error. make builds the dialog with the loaded font.
template <typename MakeDialog>
int RunDialogWindow(const std::string& caption, MakeDialog make)
{
    if (!Platform::HasDisplay()) return -1;
    if (Platform::StartVideo() != 0) return -1;
    // Loaded before any window opens: without a font every label and
    // button would show blank, and the player could not tell what they do.
    auto face = std::make_unique<GlyphFace>();
    int result = -2;
    bool shown = false;
    std::string problem = face->Problem();
    if (face->Loaded()) {
        // The click that gives the dialog the focus also presses what it
        // hits, as a dialog's does; the window system would drop it.
        const char* clickThrough = SDL_GetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH);
        const std::string kept = clickThrough ? clickThrough : "";
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        {
            std::unique_ptr<SdlDialog> dialog = make(std::move(face));
            shown = dialog->Open();
            if (shown) result = dialog->Run();
            else problem = SDL_GetError();
            // The desktop gone as the window was made closes the dialog, as
            // it does once it shows.
            if (!shown && dialog->Lost()) {
                result = dialog->Close();
                shown = true;
            }
        }
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, clickThrough ? kept.c_str() : nullptr);
    }
    Platform::StopVideo();
    if (!shown)
        std::fprintf(stderr, "Zelta: the dialog \"%s\" cannot be shown: %s\n", caption.c_str(), problem.c_str());
    return result;
}

// What the window manager's frame takes round a dialog window: asked of it
// with a hidden window of the dialog's kind (frames differ by kind), before
// the dialog is laid out, since how much of the screen it may have depends
// on it. Where no answer comes, room for a frame as large as most window
// managers draw: a title bar above, a border elsewhere.
Platform::FrameExtents DialogFrame(Uint32 windowFlags)
{
    constexpr int kTitleBar = 32, kBorder = 8;
    constexpr auto kAnswerBound = std::chrono::seconds(2);
    Platform::FrameExtents frame{kBorder, kBorder, kTitleBar, kBorder};
    if (SDL_Window* probe = SDL_CreateWindow("", 0, 0, 64, 64, SDL_WINDOW_HIDDEN | windowFlags)) {
        if (const std::optional<Platform::FrameExtents> asked = Platform::AskX11FrameExtents(probe, kAnswerBound))
            frame = *asked;
        Platform::UntrackX11Window(probe);
        SDL_DestroyWindow(probe);
    }
    return frame;
}

// Where a dialog's window may go on the first output: the part the desktop
// leaves to windows, less what the window manager's frame takes round it,
// so that the whole dialog, frame, edges and buttons, is on the screen.
SDL_Rect DialogRoom(const Platform::FrameExtents& frame)
{
    SDL_Rect usable = {0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
        SDL_GetDisplayBounds(0, &usable);
    return {usable.x + frame.left, usable.y + frame.top, std::max(usable.w - frame.left - frame.right, 1),
            std::max(usable.h - frame.top - frame.bottom, 1)};
}

// Where a window of that size goes: centred in the room, or at its top
// left where it is larger. A window manager puts the frame's corner where
// the window is put, and the window inside it.
SDL_Rect CentredIn(const SDL_Rect& room, const Platform::FrameExtents& frame, int width, int height)
{
    return {room.x - frame.left + std::max((room.w - width) / 2, 0),
            room.y - frame.top + std::max((room.h - height) / 2, 0), width, height};
}

// The widths of a row of buttons that wanted those widths, in a row no
// wider than room: where they do not fit they share it evenly, none
// narrower than its label's least (while those fit), so that every button
// shows on a small screen.
std::vector<int> FitButtonRow(std::vector<int> wanted, const std::vector<int>& least, int gap, int room)
{
    const int count = static_cast<int>(wanted.size());
    if (count == 0) return wanted;
    const auto rowOf = [&](const std::vector<int>& widths) {
        int row = gap * (count - 1);
        for (int width : widths) row += width;
        return row;
    };
    if (rowOf(wanted) <= room) return wanted;
    const int share = std::max((room - gap * (count - 1)) / count, 1);
    std::vector<int> narrowed = wanted;
    for (int i = 0; i < count; ++i) narrowed[i] = std::max(least[i], std::min(wanted[i], share));
    if (rowOf(narrowed) <= room) return narrowed;
    return std::vector<int>(wanted.size(), share);
}

// The box's icon at the top left, its text beside it and its buttons in a
// row at the bottom right,
// the window as large as they need and no larger than the screen lets it
// be: lines are broken to fit its width, and a text taller than the room
// goes into a box that scrolls, so that the buttons always show. Centred in
// that room. -1 or -2 when it cannot be shown, as for any dialog.
int RunMessageBoxWindow(const std::string& text, const std::string& title,
                        const std::vector<Platform::MessageBoxButton>& buttons, int closedAnswer,
                        Platform::MessageBoxIcon icon)
{
    constexpr int kMargin = 12, kButtonHeight = 23, kButtonWidth = 75, kButtonGap = 8, kWidestText = 480;
    constexpr int kNarrowestText = 64, kIconSide = 32;
    // What the icon takes from the left of the text, and its height.
    const bool hasIcon = icon != Platform::MessageBoxIcon::None;
    const int iconRoom = hasIcon ? kIconSide + kMargin : 0;
    const int iconHeight = hasIcon ? kIconSide : 0;
    MessageBoxProcedure procedure(closedAnswer);
    constexpr Uint32 kBoxFlags = SDL_WINDOW_ALWAYS_ON_TOP;
    return RunDialogWindow(title, [&](std::unique_ptr<GlyphFace> face) {
        const Platform::FrameExtents frame = DialogFrame(kBoxFlags);
        const SDL_Rect room = DialogRoom(frame);
        std::vector<int> wanted, least;
        for (const Platform::MessageBoxButton& button : buttons) {
            wanted.push_back(std::max(kButtonWidth, face->Width(button.label) + 16));
            least.push_back(face->Width(button.label) + 8);
        }
        const std::vector<int> widths = FitButtonRow(wanted, least, kButtonGap, room.w - 2 * kMargin);
        int rowWidth = kButtonGap * std::max(static_cast<int>(widths.size()) - 1, 0);
        for (int each : widths) rowWidth += each;
        const int line = face->LineHeight();
        // The text's widest line, a pixel short of the room: the text's
        // control is a pixel wider than its widest line.
        const int textRoom = std::max(std::min(kWidestText, room.w - 2 * kMargin - iconRoom - 1), kNarrowestText);
        // Below the text: a margin, the buttons and the margin under them.
        const int underText = kMargin + 4 + kButtonHeight + kMargin;
        const int tallestText = std::max(room.h - kMargin - underText, line);
        const auto widest = [&](const std::vector<std::string>& lines) {
            int width = 0;
            for (const std::string& each : lines) width = std::max(width, face->Width(each));
            return width;
        };
        std::vector<std::string> lines = face->WrapLines(text, textRoom);
        Control textControl;
        if (static_cast<int>(lines.size()) * line <= tallestText) {
            const int textHeight = std::max(static_cast<int>(lines.size()), 1) * line;
            textControl = MakeControl({-1, DIALOG_LABEL, text.c_str(), 0, 0, 0, 0, 0},
                                      {kMargin + iconRoom, kMargin, widest(lines) + 1, textHeight});
        } else {
            // The box's frame and inset, and its scroll bar, take from the
            // width the lines have.
            const int chrome = 2 * kTextBoxInset + kScrollBarWidth;
            lines = face->WrapLines(text, std::max(textRoom - chrome, 1));
            const int above = kTextBoxInset / 2;
            const int shown = std::max((tallestText - 2 * above) / line, 1);
            textControl = MakeControl({-1, DIALOG_TEXT_BOX, text.c_str(), 0, 0, 0, 0, 0},
                                      {kMargin + iconRoom, kMargin, widest(lines) + 1 + chrome, shown * line + 2 * above});
        }
        const int width = std::max(iconRoom + textControl.rect.w, rowWidth) + 2 * kMargin;
        const int buttonTop = kMargin + std::max(textControl.rect.h, iconHeight) + kMargin + 4;
        const int height = buttonTop + kButtonHeight + kMargin;
        std::vector<Control> controls;
        if (hasIcon) {
            controls.push_back(MakeControl({-1, DIALOG_PICTURE, "", 0, 0, 0, 0, 0}, {kMargin, kMargin, kIconSide, kIconSide}));
            controls.back().icon = icon;
        }
        controls.push_back(std::move(textControl));
        int x = width - kMargin - rowWidth;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            const DialogControlKind kind = buttons[i].chosenByEnter ? DIALOG_DEFAULT_BUTTON : DIALOG_BUTTON;
            controls.push_back(MakeControl({buttons[i].answer, kind, buttons[i].label, 0, 0, 0, 0, 0},
                                           {x, buttonTop, widths[i], kButtonHeight}));
            x += widths[i] + kButtonGap;
        }
        const SDL_Rect place = CentredIn(room, frame, width, height);
        return std::make_unique<SdlDialog>(title, place, std::move(controls), procedure, std::move(face),
                                           kBoxFlags);
    });
}

}  // namespace

int RunModalDialog(const DialogTemplate& layout, IDialogProcedure& procedure)
{
    const std::string caption = layout.caption ? layout.caption : "";
    return RunDialogWindow(caption, [&](std::unique_ptr<GlyphFace> face) {
        // Centred with its frame in what the screen leaves to windows; on a
        // screen too small for it, drawn smaller, its text with it, so that
        // all of it shows, the frame's close button too.
        const Platform::FrameExtents frame = DialogFrame(0);
        const SDL_Rect room = DialogRoom(frame);
        const float scale = std::min({1.0f, static_cast<float>(room.w) / (static_cast<float>(layout.width) * kUnitX),
                                      static_cast<float>(room.h) / (static_cast<float>(layout.height) * kUnitY)});
        if (scale < 1.0f) face->SetPixels(std::max(static_cast<int>(kFontPixels * scale + 0.5f), kSmallestFontPixels));
        const int width = std::min(ToPixelsX(layout.width, scale), room.w);
        const int height = std::min(ToPixelsY(layout.height, scale), room.h);
        return std::make_unique<SdlDialog>(caption, CentredIn(room, frame, width, height), ControlsOf(layout, scale),
                                           procedure, std::move(face));
    });
}

HICON CreateIconFromPng(const void* png, std::size_t size)
{
    auto image = std::make_unique<Platform::IconImage>();
    if (!DecodePng(png, size, *image)) return nullptr;
    return reinterpret_cast<HICON>(image.release());
}

namespace Platform {

int ShowMessageBox(const char* text, const char* title, unsigned flags)
{
    if (!text) text = "";
    if (!title) title = "";
    const std::vector<MessageBoxButton> buttons = MessageBoxButtons(flags);
    const int closedAnswer = MessageBoxClosedAnswer(flags);
    const int answer = RunMessageBoxWindow(text, title, buttons, closedAnswer, MessageBoxIconOf(flags));
    if (answer >= 0) return answer;
    // No one can be asked: the text is kept on standard error, and the
    // answer is 0, which no button gives, so that a caller can tell that
    // nothing was chosen.
    std::fprintf(stderr, "%s: %s\n", title, text);
    if (buttons.size() > 1)
        std::fprintf(stderr, "Zelta: the box \"%s\" was not shown; no button was chosen (it answers 0)\n", title);
    return 0;
}

}  // namespace Platform

}  // namespace Zelta
