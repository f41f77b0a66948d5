// A scene that shows one line of text after another. Lines advance on their
// own every `pace` frames, or at once when the caller says so.
class Scene {
    lines = null;
    shown = -1;
    nextAt = 0;
    pace = 30;

    constructor(text) {
        lines = [];
        foreach (line in split(text, "\n")) {
            if (line.len() > 0) lines.append(line);
        }
    }

    // false once every line has been shown and its time is up.
    function step(frame, advance) {
        if (frame < nextAt && !advance) return true;
        shown++;
        if (shown >= lines.len()) return false;
        print(format("[frame %3d] %s\n", frame, lines[shown]));
        nextAt = frame + pace;
        return true;
    }

    // The line on show; empty before the first.
    function current() {
        return shown >= 0 && shown < lines.len() ? lines[shown] : "";
    }

    // 0.0 .. 1.0 through the whole scene.
    function progress() {
        return lines.len() == 0 ? 1.0 : (shown + 1).tofloat() / lines.len();
    }
}
