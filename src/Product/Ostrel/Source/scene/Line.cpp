/*
 * Tweens the alpha, position and colour of two end points and turns them into a batch of 2D lines.
 * CLine::update steps the tweens, transformSelf places the ends, and both mark the line dirty on a
 * change; prepareDraw then rebuilds the vertices and draw submits them. The pixel size worked out
 * by setCamera is shared state: it scales the positions of the ends as well as the width of the
 * band. The script class owns one line, finds surfaces and cameras by name, and has nothing to
 * forward to until create has run.
 */
#include "scene/Line.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Zelta/Graphics.h"
#include "Zelta/Primitive2D.h"
#include "Zelta/Scene3D.h"
#include "app/AppServices.h"
#include "app/MathConstants.h"
#include "app/Maths.h"
#include "app/RenderTarget.h"
#include "app/Task.h"
#include "app/script/SqPlus.h"
#include "scene/SQCamera.h"
#include "scene/SQNull3D.h"
#include "scene/ScriptSupport.h"

namespace Ostrel {

namespace {

using Zelta::Matrix4x4;
using Zelta::Vector3D;

bool validEnd(int index) { return index == 0 || index == 1; }

// A parent scale component of 0 gives the ratio 1: no correction.
float ratio(float k, float parentScale) { return parentScale != 0.0f ? k / parentScale : 1.0f; }

// The x component lands in the lowest byte and alpha in the highest, which draw relies on when it
// shifts by 24.
uint32_t pack(const Vector3D& colour, float alpha)
{
    auto byte = [](float v) { return uint32_t{colorByte(v)}; };
    return byte(colour.x) | byte(colour.y) << 8 | byte(colour.z) << 16 | byte(alpha) << 24;
}

}  // namespace

// ---------------------------------------------------------------- end point

CFrame* CLinePoint::homeFrame() { return m_line; }

CLinePoint::CLinePoint(CLine* line) : CFrame(std::string(), line), m_line(line)
{
    alpha.setAction(1.0f, 1.0f, 0, 0);
    position.setAction(Vector3D(), Vector3D(), 0, 0);
    colour.setAction(Vector3D(1, 1, 1), Vector3D(1, 1, 1), 0, 0);
}

// Turns pixels counted from the parent's top left, y down, into a space centred on the parent, y
// up. The two translations reduce to k.x * (p.x - w/2) and k.y * (h/2 - p.y): in an 800 by 600
// parent, p = (0, 0) gives (-400, 300) at scale 1 and (-200, 150) at scale 0.5. Depth is not
// scaled.
bool CLinePoint::transformSelf()
{
    takeInheritedScale();
    Zelta::Vector2D size;
    getParentSize(size);
    const float w = size.x, h = size.y;
    const Vector3D p = position.now;
    const Vector3D k = m_line->getScale();
    const float x = p.x * k.x + (w - k.x * w) * 0.5f;
    const float y = p.y * k.y + (h - k.y * h) * 0.5f;
    localMatrix = Matrix4x4::GetTranslation(x, -y, p.z) * Matrix4x4::GetTranslation(-w * 0.5f, h * 0.5f, 0.0f);
    Matrix4x4 world = localMatrix;
    if (CFrame* parent = getParent()) {
        world = localMatrix * parent->worldMatrix;
        const Vector3D q = parent->worldMatrix.GetPosition();
        const Vector3D s = parent->getScale();
        // Moves the parent's origin from the parent's scale to the line's. With the parent at x =
        // 100, its scale 2 and the line's 1, the ratio is 0.5 and the shift -50, so the origin
        // counts as 50. When the line itself is the parent, the ratios are 1 and nothing shifts.
        const Vector3D r(ratio(k.x, s.x), ratio(k.y, s.y), ratio(k.z, s.z));
        const Vector3D shift = q * r - q;
        world = world * Matrix4x4::GetTranslation(shift.x, shift.y, shift.z);
    }
    // Has to compare before worldMatrix is overwritten. This is how a moving parent reaches the
    // line, as update steps only the ends' own tweens.
    if (std::memcmp(world.m, worldMatrix.m, sizeof world.m) != 0) m_line->markDirty();
    worldMatrix = world;
    return true;
}

// ---------------------------------------------------------------- line

CLine::CLine() : m_ends{new CLinePoint(this), new CLinePoint(this)} {}

CLine::~CLine()
{
    Zelta::ReleaseAndForget(m_camera);
    Zelta::ReleaseAndForget(m_primitive);
    for (CLinePoint*& point : m_ends) releaseAndClear(point);
}

// The count is clamped, so 0 makes a line of 1 and 50 one of 10. Returns -1 without graphics or a
// primitive. A second call replaces the primitive but keeps the ends.
int CLine::create(int count)
{
    m_lineCount = std::clamp(count, 1, 10);
    Zelta::ReleaseAndForget(m_primitive);
    Zelta::IGraphics* graphics = appGraphics();
    // Room for the widest band: four lines a pixel, two vertices each.
    if (graphics) m_primitive = graphics->CreateLinePrimitive2D(m_lineCount * 8);
    if (!m_primitive) return -1;
    m_dirty = 1;
    update();
    return 0;
}

Zelta::Vector2D CLine::drawingSize()
{
    IRenderTarget* target = getRenderTarget();
    Zelta::ITexture* texture = target ? target->getTexture() : nullptr;
    if (texture && texture->GetTextureSize()) {
        const int* size = texture->GetTextureSize();
        return Zelta::Vector2D(static_cast<float>(size[0]), static_cast<float>(size[1]));
    }
    return screenSize();
}

int CLine::rebuild()
{
    for (int i = 0; i < 2; ++i) m_packed[i] = pack(m_ends[i]->colour.now, m_ends[i]->alpha.now);
    const Zelta::Vector2D size = drawingSize();
    const float w = size.x, h = size.y;
    Matrix4x4 view, projection;
    if (m_camera) {
        Vector3D eye, target, up;
        m_camera->GetLookAt(&eye, &target, &up);
        view.LookAt(eye, target, up);
        if (m_camera->IsOrthographic())
            projection.Ortho(w, h, *m_camera->GetNear(), *m_camera->GetFar());
        else
            projection.Perspective(m_camera->GetFovDegrees() * kRadiansPerDegree, *m_camera->GetNear(),
                                   *m_camera->GetFar(), w / h);
    } else {
        const SViewProjection camera = defaultCamera(size);
        view = camera.view;
        projection = camera.projection;
    }
    const Matrix4x4 m = view * projection;
    if (m_primitive) {
        m_primitive->ClearVertices();
        const Vector3D a = m_ends[0]->worldMatrix.GetPosition(), b = m_ends[1]->worldMatrix.GetPosition();
        m_projected[0] = Zelta::Vector4D(a.x, a.y, a.z, 1.0f);
        m_projected[1] = Zelta::Vector4D(b.x, b.y, b.z, 1.0f);
        const Vector3D dir = Vector3D::GetNormalize(b - a);
        Vector3D perp;
        perp.Cross(Vector3D(0, 0, 1), dir);
        const float px = m_pixelSize.x;
        const int n = m_lineCount;
        if (n < 2) {
            m_primitive->AddLine3D(&m, &a, &m_packed[0], &b, &m_packed[1]);
        } else {
            // The band is n pixels wide, filled with lines a quarter pixel apart. For n = 4 and px
            // = 1, half is 2 and 16 lines run from -2 to 1.75 across the line, before the shift by
            // corner.
            const float half = static_cast<float>(n) * 0.5f * px;
            const Vector3D corner = Vector3D(0.5f, 0.5f, 0.0f) * px;
            Vector3D from = a - perp * half + corner, to = b - perp * half + corner;
            const Vector3D step = perp * (px * 0.25f);
            for (int i = 0; i < 4 * n; ++i) {
                // Lengthens the inner lines at both ends, which rounds the caps: for n = 4 and px
                // = 1, i = 0 adds nothing and i = 8 adds the full 2.
                const float s = std::sin(kPi / static_cast<float>(4 * n) * static_cast<float>(i)) * half;
                const Vector3D p0 = from - dir * s, p1 = to + dir * s;
                m_primitive->AddLine3D(&m, &p0, &m_packed[0], &p1, &m_packed[1]);
                from += step;
                to += step;
            }
        }
        m_primitive->UploadVertices();
        // Maps projected coordinates, -1 to 1 with y up, to pixels with y down: in an 800 by 600
        // target (-1, 1) becomes (0, 0) and (0, 0) becomes (400, 300).
        const Matrix4x4 screen = Matrix4x4::GetScaling(0.5f, -0.5f, 1.0f) * Matrix4x4::GetTranslation(0.5f, 0.5f, 0.0f) *
                                 Matrix4x4::GetScaling(w, h, 1.0f);
        const bool orthographicCamera = m_camera && m_camera->IsOrthographic();
        for (Zelta::Vector4D& end : m_projected) {
            Zelta::Vector4D q = end;
            q.Transform(m);
            Zelta::Vector4D s(q.x / q.w, q.y / q.w, q.z / q.w, 1.0f);
            s.Transform(screen);
            // x and y are pixels in both cases. An orthographic camera stores the divided depth;
            // otherwise z and w are kept from before the division. getCameraDepth compares these z
            // values.
            end = orthographicCamera ? Zelta::Vector4D(s.x, s.y, s.z, 1.0f) : Zelta::Vector4D(s.x, s.y, q.z, q.w);
        }
    }
    m_dirty = 0;
    return 0;
}

int CLine::update()
{
    bool running = false;
    for (CLinePoint* point : m_ends) {
        // The call stands left of the ||, so each tween is stepped even when an earlier one is
        // already running.
        running = point->alpha.update() != 0 || running;
        running = point->position.update() != 0 || running;
        running = point->colour.update() != 0 || running;
    }
    // A camera can move without telling the line, so having one forces a rebuild each time.
    if (running || m_camera) m_dirty = 1;
    return 0;
}

// Rebuilds on a dirty call and once more on the next. After a single change the first call sees
// m_dirty, the second only m_previousDirty, and the third does nothing. The flag is copied first
// because rebuild clears it.
int CLine::prepareDraw()
{
    const int dirty = m_dirty;
    if (m_dirty || m_previousDirty) rebuild();
    m_previousDirty = dirty;
    return 0;
}

int CLine::draw()
{
    const bool seen = (m_packed[0] >> 24) != 0 || (m_packed[1] >> 24) != 0;
    if (m_visible && seen && m_primitive) m_primitive->Draw();
    return 0;
}

// Gives the larger z of the two ends as of the last rebuild, or 0 for a camera that is not the
// line's.
float CLine::getCameraDepth(void* camera)
{
    if (!isOnCamera(camera)) return 0.0f;
    return std::max(m_projected[0].z, m_projected[1].z);
}

// A negative index sets both ends. The line is marked dirty here because update does so only for
// running tweens or a camera.
void CLine::setColor(int index, float r, float g, float b, int frames, int tempo)
{
    if (index >= 2) return;
    for (int i = 0; i < 2; ++i)
        if (index < 0 || index == i) Squirrel::tweenTo(m_ends[i]->colour, Vector3D(r, g, b), frames, tempo);
    m_dirty = 1;
}

Zelta::Vector4D CLine::getColor(int index)
{
    if (!validEnd(index)) return Zelta::Vector4D(0.0f, 0.0f, 0.0f, 0.0f);
    const Vector3D c = m_ends[index]->colour.now;
    return Zelta::Vector4D(c.x, c.y, c.z, m_ends[index]->alpha.now);
}

void CLine::setBlendMode(int mode)
{
    m_blendMode = mode;
    if (m_primitive) m_primitive->SetBlendMode(mode);
}

void CLine::setCamera(Zelta::ICamera* camera, float distance, float fov)
{
    // Adding before releasing keeps the camera alive when the same one is set again.
    if (camera) camera->AddRef();
    Zelta::ReleaseAndForget(m_camera);
    m_camera = camera;
    // The early returns below keep this size. Its z of 0 gives a linked parent with a non-zero z
    // scale the ratio 0 in transformSelf, which cancels that parent's depth.
    m_pixelSize = Vector3D(1.0f, 1.0f, 0.0f);
    m_cameraDistance = distance;
    if (!m_camera || distance <= 0.0f || m_camera->IsOrthographic()) return;
    // Read once, so a surface set later does not change the pixel size; set the surface before the
    // camera.
    const float height = drawingSize().y;
    if (height <= 0.0f) return;
    const float degrees = fov > 0.0f ? fov : m_camera->GetFovDegrees();
    // World units per pixel at the given distance. The factor is pi / 360, degrees to half the
    // angle in radians: 90 degrees, distance 600 and height 600 give 1 * 600 * 2 / 600 = 2.
    const float e = std::tan(degrees * 0.008726646f) * distance * 2.0f / height;
    m_pixelSize = Vector3D(e, e, e);
}

void CLine::fade(int index, float value, int frames, int tempo)
{
    if (!validEnd(index)) return;
    Squirrel::tweenTo(m_ends[index]->alpha, value, frames, tempo);
    m_dirty = 1;
}

void CLine::moveVector(int index, const Zelta::Vector2D& p, int frames, int tempo)
{
    move(index, p.x, p.y, frames, tempo);
}

// Takes the depth the end has at this moment as the new goal, so a depth tween under way goes no
// further.
void CLine::move(int index, float x, float y, int frames, int tempo)
{
    if (!validEnd(index)) return;
    move3D(index, x, y, m_ends[index]->position.now.z, frames, tempo);
}

void CLine::move3D(int index, float x, float y, float z, int frames, int tempo)
{
    if (!validEnd(index)) return;
    Squirrel::tweenTo(m_ends[index]->position, Vector3D(x, y, z), frames, tempo);
    m_dirty = 1;
}

void CLine::setTimeScale(float scale)
{
    m_timeScale = scale;
    for (CLinePoint* point : m_ends) point->alpha.timeScale = point->position.timeScale = point->colour.timeScale = scale;
}

float CLine::getFade(int index) { return validEnd(index) ? m_ends[index]->alpha.now : 0.0f; }
Vector3D CLine::getMove(int index) { return validEnd(index) ? m_ends[index]->position.now : Vector3D(); }
int CLine::isFading(int index) { return validEnd(index) ? m_ends[index]->alpha.active : 0; }
int CLine::isMoving(int index) { return validEnd(index) ? m_ends[index]->position.active : 0; }
float CLine::getFadeTimer(int index) { return validEnd(index) ? m_ends[index]->alpha.timer : 0.0f; }
float CLine::getMoveTimer(int index) { return validEnd(index) ? m_ends[index]->position.timer : 0.0f; }

// A negative index reads end 0, in keeping with setColor, where it sets both ends.
float CLine::getColorTimer(int index)
{
    if (index > 1) return 0.0f;
    return m_ends[index < 0 ? 0 : index]->colour.timer;
}

void CLine::setFadeTimer(int index, float t)
{
    if (!validEnd(index)) return;
    m_ends[index]->alpha.setTimer(t);
    m_dirty = 1;
}

void CLine::setMoveTimer(int index, float t)
{
    if (!validEnd(index)) return;
    m_ends[index]->position.setTimer(t);
    m_dirty = 1;
}

void CLine::setColorTimer(int index, float t)
{
    if (!validEnd(index)) return;
    m_ends[index]->colour.setTimer(t);
    m_dirty = 1;
}

// ---------------------------------------------------------------- script class

namespace Squirrel {

SQLine::~SQLine()
{
    releaseAndClear(m_line);
}

void SQLine::setPriority(int priority) { setRenderPriority(*this, priority); }
int SQLine::getPriority() { return renderPriority(*this); }

// Replaces any earlier line, so its links, camera and colours must be set again; the time scale is
// kept here and passed on. The new line hangs below the owner in place of this object. Returns 0
// even when the line got no primitive.
int SQLine::create(int count)
{
    releaseAndClear(m_line);
    m_line = new CLine();
    m_line->create(count);
    m_line->setTimeScale(m_timeScale);
    m_line->setParent(getOwnerTask());
    setParent(nullptr);
    return 0;
}

void SQLine::link(int index, const char* name)
{
    CLinePoint* point = m_line ? m_line->end(index) : nullptr;
    if (!point) return;
    linkFrame(*point, getOwnerTask(), name);
}

void SQLine::fade(int index, float alpha, int frames, int tempo)
{
    if (m_line) m_line->fade(index, alpha, frames, tempo);
}

void SQLine::move(int index, float x, float y, int frames, int tempo)
{
    if (m_line) m_line->move(index, x, y, frames, tempo);
}

void SQLine::move3D(int index, float x, float y, float z, int frames, int tempo)
{
    if (m_line) m_line->move3D(index, x, y, z, frames, tempo);
}

void SQLine::setBlendMode(int mode)
{
    if (m_line) m_line->setBlendMode(mode);
}

float SQLine::getFade(int index) { return m_line ? m_line->getFade(index) : 0.0f; }

void SQLine::getMove(int index) { returnVector(m_line ? m_line->getMove(index) : Zelta::Vector3D()); }

void SQLine::setColor(int index, float r, float g, float b, int frames, int tempo)
{
    if (m_line) m_line->setColor(index, r, g, b, frames, tempo);
}

void SQLine::getColor(int index)
{
    const Zelta::Vector4D c = m_line ? m_line->getColor(index) : Zelta::Vector4D(0.0f, 0.0f, 0.0f, 0.0f);
    returnVector(c.x, c.y, c.z, c.w);
}

// Stored here too, so a scale set before create still reaches the line.
void SQLine::setTimeScale(float scale)
{
    m_timeScale = scale;
    if (m_line) m_line->setTimeScale(scale);
}

// The old surface is dropped before the lookup, so an empty or unknown name leaves the line sized
// by the screen. The line gets the target as well as this object because drawingSize reads it
// there.
void SQLine::setSurface(const char* name)
{
    setRenderTarget(nullptr);
    if (!m_line) return;
    m_line->setRenderTarget(nullptr);
    m_line->markDirty();
    CTask* owner = getOwnerTask();
    if (!owner || !name || !*name) return;
    // Only an object that drives a render target gives a surface; another
    // kind counts as not found.
    auto* surface = owner->findDriven<IRenderTarget>(name);
    if (!surface) return;
    setRenderTarget(surface);
    m_line->setRenderTarget(surface);
}

// Clears the camera before the lookup, so an empty or unknown name leaves the line with the
// default view.
void SQLine::setCamera(const char* name, float distance, float fov)
{
    if (!m_line) return;
    m_line->setCamera(nullptr, -1.0f, -1.0f);
    CTask* owner = getOwnerTask();
    if (!owner || !name || !*name) return;
    // Only a camera object lends its camera; another kind counts as not found.
    auto* camera = dynamic_cast<SQCamera*>(owner->findObject(name));
    if (camera && camera->engineCamera()) m_line->setCamera(camera->engineCamera(), distance, fov);
}

int SQLine::isFading(int index) { return m_line ? m_line->isFading(index) : 0; }
int SQLine::isMoving(int index) { return m_line ? m_line->isMoving(index) : 0; }
float SQLine::getFadeTimer(int index) { return m_line ? m_line->getFadeTimer(index) : 0.0f; }
float SQLine::getMoveTimer(int index) { return m_line ? m_line->getMoveTimer(index) : 0.0f; }
float SQLine::getColorTimer(int index) { return m_line ? m_line->getColorTimer(index) : 0.0f; }

void SQLine::setFadeTimer(int index, float t)
{
    if (m_line) m_line->setFadeTimer(index, t);
}

void SQLine::setMoveTimer(int index, float t)
{
    if (m_line) m_line->setMoveTimer(index, t);
}

void SQLine::setColorTimer(int index, float t)
{
    if (m_line) m_line->setColorTimer(index, t);
}

// The strings are the names that scripts call, so a new script method needs an entry here unless
// registerRenderingMethods adds it.
void SQLine::registerClass()
{
    SqPlus::SQClassDef<SQLine> definition("SQLine");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    registerRenderingMethods<SQLine>(v, c);
    SqPlus::RegisterMethod(v, c, &SQLine::create, "create");
    SqPlus::RegisterMethod(v, c, &SQLine::link, "link");
    SqPlus::RegisterMethod(v, c, &SQLine::fade, "fade");
    SqPlus::RegisterMethod(v, c, &SQLine::move, "move");
    SqPlus::RegisterMethod(v, c, &SQLine::move3D, "move3D");
    SqPlus::RegisterMethod(v, c, &SQLine::setBlendMode, "setBlendMode");
    SqPlus::RegisterMethod(v, c, &SQLine::getFade, "getFade");
    SqPlus::RegisterMethod(v, c, &SQLine::getMove, "getMove");
    SqPlus::RegisterMethod(v, c, &SQLine::setColor, "setColor");
    SqPlus::RegisterMethod(v, c, &SQLine::getColor, "getColor");
    SqPlus::RegisterMethod(v, c, &SQLine::setTimeScale, "setTimeScale");
    SqPlus::RegisterMethod(v, c, &SQLine::setSurface, "setSurface");
    SqPlus::RegisterMethod(v, c, &SQLine::setCamera, "setCamera");
    SqPlus::RegisterMethod(v, c, &SQLine::isFading, "isFading");
    SqPlus::RegisterMethod(v, c, &SQLine::isMoving, "isMoving");
    SqPlus::RegisterMethod(v, c, &SQLine::getFadeTimer, "getFadeTimer");
    SqPlus::RegisterMethod(v, c, &SQLine::getMoveTimer, "getMoveTimer");
    SqPlus::RegisterMethod(v, c, &SQLine::getColorTimer, "getColorTimer");
    SqPlus::RegisterMethod(v, c, &SQLine::setFadeTimer, "setFadeTimer");
    SqPlus::RegisterMethod(v, c, &SQLine::setMoveTimer, "setMoveTimer");
    SqPlus::RegisterMethod(v, c, &SQLine::setColorTimer, "setColorTimer");
}

}  // namespace Squirrel
}  // namespace Ostrel
