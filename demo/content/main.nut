// The demo's entry script, run from the package by zelta_demo. The program
// calls update(frame) once per engine frame until quit() is called.

include("scene.nut");

local text = readText("story.txt");
if (text == null) throw "story.txt is missing from the package";

scene <- Scene(text);
// A chime streamed from the package; silent runs (no audio output) go on.
chime <- playSound("sounds/chime.wav");
chimeDone <- false;
if (chime > 0) print(format("sound: the chime plays for %d ms\n", soundLength(chime)));
else print("sound: no audio output, running silent\n");
// Time to read each line in a window; offscreen nobody reads.
scene.pace = offscreen() ? 30 : 120;
moonX <- 0.0;
local size = screenSize();
print(format("main.nut: %d lines to show on a %dx%d screen%s\n", scene.lines.len(), size[0], size[1],
             canDraw() ? "" : " (nothing is drawn)"));

function pressed(key) {
    return keyState(key) == 1;
}

function update(frame) {
    if (pressed(KEY_ESCAPE)) {
        print("Escape pressed: quitting\n");
        quit();
        return;
    }
    if (chime > 0 && !chimeDone && !soundPlaying(chime)) {
        chimeDone = true;
        print(format("sound: the chime ended by frame %d\n", frame));
    }
    local pointer = mouse();
    if (pointer.left == 2) print(format("click at (%d, %d) on the virtual screen\n", pointer.x, pointer.y));
    local advance = pressed(KEY_SPACE) || pressed(KEY_RETURN) || pointer.left == 2;
    if (!scene.step(frame, advance)) {
        print(format("The end, at frame %d (engine frame count %d)\n", frame, frameCount()));
        quit();
        return;
    }
    if (!canDraw()) return;

    // A dusk sky over the whole screen (a 320x180 picture scaled up), a moon
    // that drifts across it and a bar that fills as the story goes on.
    clear(0, 0, 0);
    draw("pictures/sky.png", 0, 0, 1280, 720);
    moonX = (moonX + 4.0) % 1344.0;
    draw("pictures/moon.png", moonX.tointeger() - 128, 160 + (sin(frame * 0.1) * 40).tointeger(), 128, 128);
    draw("pictures/bar.png", 40, 660, (1200 * scene.progress()).tointeger(), 16);
    // A warm glow laid over the low sky in screen mode, the story line as a
    // caption in glyphs, and a fade from black over the first frames.
    fill(0, 320, 1280, 180, 120, 60, 20, 255, 5);
    text(scene.current(), 40, 420, 28);
    if (frame < 15) fill(0, 0, 1280, 720, 0, 0, 0, 255 - frame * 17, 1);
}
