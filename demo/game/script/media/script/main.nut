// The demo game's main script. It runs inside quillmere_Trial one step per
// frame: each frame does its work and hands control back with Suspend().
// Close the window to end it; after a script error, F2 restarts the scripts.
// Its progress (starts and frames run) is saved and restored by progress.nut.

Import("motion.nut")
Import("progress.nut")

// Progress comes back from the last run's save, and is saved every 10 s.
Progress.restore(GetSavePathRoot() + "demo-progress.sav")
::progress.starts++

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

local origin = Vector3D()
local position = Vector3D()
local frame = 0

while (true) {
    frame++
    ::progress.frames++
    if (::progress.frames % 600 == 0) Progress.save()
    // A point circling the origin, turned through the math exchange block.
    Motion.place(position, origin, frame)
    // The curve from the package gives an easing value for the first second.
    local eased = curve.get((frame * 1000 / 60).tofloat())
    slide.setTimer(((frame * 1000 / 60) % 2000).tofloat())
    ::demoState <- {frame = frame, x = position.x, y = position.y, eased = eased, slide = slide.getNow(),
                    fps = des.getDetectFps()}
    Suspend()
}
