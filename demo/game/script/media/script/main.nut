// The demo game's main script. It runs inside quillmere_Trial one step per
// frame: each frame does its work and hands control back with Suspend().
// Close the window to end it; a script error shows its error box, and closing
// the box ends the game (exit status 6).
// Its progress (starts and frames run) is saved and restored by progress.nut.

Import("motion.nut")
Import("progress.nut")
// Sprites on eased paths, faded and masked, once the program has the
// sprite classes.
local sprites = "SQSprite" in getroottable()
if (sprites) {
    Import("sprites.nut")
    SpriteShow.start()
}
Import("story.nut")

local app = SQApp("demo")

// Progress comes back from the last run's save, and is saved with this start
// counted and then every 10 s. Without the launcher, the save folder is made
// here.
app.createDirectory(GetSavePathRoot())
Progress.restore(GetSavePathRoot() + "demo-progress.sav")
::progress.starts++
Progress.save()

// The extra package is mounted by the script, with the key the build put in
// extra_key.nut; its entries are then found by name.
Import("extra_key.nut")
if (app.mountFile("extra.qvt", ExtraPackageKey) != 0 || !IsFileExist("media/extra/greeting.txt"))
    throw "extra.qvt did not mount"

local process = SQProcess("demo")
process.create("title screen")
local des = SQDes("development")
local curve = SQSampler1D("curve")
curve.load("media/curve/rise.vec")

// A value that slides across the screen and lands with a bounce (curve 98,
// bounce Out) every two seconds. Script tweens are not advanced for the
// script: it sets their timer itself.
local slide = SQAction1D("slide")
slide.setAction(0.0, 640.0, 2000, 98)

// Background music: a looping theme that fades in over two seconds (a
// silent run without an audio device goes on without it).
local bgm = SQSound("bgm")
if (bgm.create("media/sound/theme.wav") == 0) {
    bgm.setLoop(-1, 0, 0)
    bgm.setVolume(0.0, 0, 0)
    bgm.play()
    bgm.setVolume(1.0, 2000, 0)
}

// The scene, all script sprites: the sky stretched over the 1280 x 720
// screen, a surface layer that a moon is drawn into (the layer itself is
// drawn above the sky at 90 % opacity), and a dark band along the bottom
// that fades in.
local sky = SQSprite("sky")
sky.create("media/picture/sky.png", -1, 0, 0, 0)
sky.setCenter(0.0, 0.0)
sky.scale(4.0, 4.0, 0, 0)
local layer = SQSpriteRenderTarget("layer")
layer.create(1280, 720, 0)
layer.setPriority(10)
layer.fade(0.9, 0, 0)
local moon = SQSprite("moon")
moon.create("media/picture/moon.png", -1, 0, 0, 0)
moon.setSurface("layer")
local band = SQSprite("band")
band.createColor(1280, 80, 0.05, 0.05, 0.15)
band.setCenter(0.0, 0.0)
band.move(0.0, 640.0, 0, 0)
band.setPriority(20)
band.fade(0.0, 0, 0)
band.fade(0.8, 1500, 0)

// Smoke: two ribbons rising from the bottom of the screen, drawn with a
// seamless noise picture the engine makes from its name. The wind drifts
// them to the right; the second is slower, thinner and bluish.
local smoke = SQSmoke("smoke")
if (smoke.create("snoise://128/128/4/4/4/0.5/3") == 0) {
    smoke.move(560.0, 700.0, 0, 0)
    smoke.addLayer({width = 160.0, length = 600.0, tickness = 8.0, wind = 0.6,
                    color = {r = 0.9, g = 0.9, b = 0.95}})
    smoke.addLayer({width = 90.0, length = 400.0, tickness = 5.0, wind = 0.4, speed_y = 2.0, phase_shift = 2.0,
                    color = {r = 0.6, g = 0.7, b = 1.0}})
    smoke.fade(0.0, 0, 0)
    smoke.fade(1.0, 2000, 0)
}

// The story is typed out in a window near the bottom of the screen.
Story.start(app)
// A fountain of sparks from the particle package: it streams up, falls back
// and bounces on a floor below the centre of the screen, drawn directly.
if (app.getParticleParameter("sparks").occur.particle_num.num == 0)
    throw "particle.qvt did not give the sparks"
local sparks = SQParticle("sparks")
if (sparks.create("sparks", 0) == 0) {
    sparks.setPriority(30)
    sparks.move(0.0, -60.0, 0.0, 0, 0)
    sparks.begin()
}

local origin = Vector3D()
origin.x = 640.0
origin.y = 300.0
local position = Vector3D()
local frame = 0

// Keyboard scan codes.
const KEY_ESCAPE = 1
const KEY_RETURN = 28
const KEY_SPACE = 57

while (true) {
    frame++
    if (sprites) SpriteShow.step(frame)
    // Escape ends the game; Return asks for the title task again (the one
    // task the program has, so it stays on top); a held key repeats every
    // half second.
    if (app.isKeyDown(KEY_ESCAPE, 0)) app.exit()
    if (app.isKeyDown(KEY_RETURN, 500)) app.callTask("MAIN")
    app.getCursorPosition()
    local cursor = {x = ::SQMATH_RET_1, y = ::SQMATH_RET_2}
    Story.step(app.isKeyDown(KEY_SPACE, 0))
    ::progress.frames++
    if (::progress.frames % 600 == 0) Progress.save()
    // A point circling the origin, turned through the math exchange block.
    Motion.place(position, origin, frame)
    moon.move(position.x, position.y, 0, 0)
    // The curve from the package gives an easing value for the first second.
    local eased = curve.get((frame * 1000 / 60).tofloat())
    slide.setTimer(((frame * 1000 / 60) % 2000).tofloat())
    ::demoState <- {frame = frame, x = position.x, y = position.y, eased = eased, slide = slide.getNow(),
                    fps = des.getDetectFps(), cursor = cursor, music = bgm.getVolume(),
                    sparks = sparks.isActivle()}
    Suspend()
}
