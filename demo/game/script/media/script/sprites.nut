// Imported by main.nut when the program has its sprite classes: a panel
// that fades in and out, a box flying a Bezier path with an eased timeline,
// and a striped field seen only through a mask sprite that slides back and
// forth with a bounce.

SpriteShow <- {
    objects = []

    function start() {
        local panel = SQSprite("panel")
        panel.createColor(1280, 720, 0.08, 0.12, 0.25)
        panel.setPriority(-10)

        local box = SQSprite("box")
        box.createColor(96, 96, 1.0, 0.6, 0.2)
        box.setPriority(5)

        local spot = SQSpriteMask("spot")
        spot.createColor(240, 240, 1.0, 1.0, 1.0)
        spot.move(160.0, 420.0, 0, 0)

        local field = SQSprite("field")
        field.createColor(960, 240, 0.3, 0.9, 0.5)
        field.move(160.0, 420.0, 0, 0)
        field.setMask("spot")

        objects = [panel, box, spot, field]
    }

    function step(frame) {
        local panel = objects[0], box = objects[1], spot = objects[2]
        // Every two seconds the panel fades the other way (curve 0,
        // linear) and the box takes its path again, eased by curve 98.
        if (frame % 120 == 1) {
            panel.fade(frame % 240 == 1 ? 0.35 : 1.0, 1500, 0)
            box.resetBezier()
            box.setBezier(100.0, 100.0, 0.0)
            box.setBezier(500.0, -100.0, 0.0)
            box.setBezier(800.0, 400.0, 0.0)
            box.setBezier(1100.0, 120.0, 0.0)
            box.beginBezier(1800, 98)
        }
        // The mask slides over the field and back with a bounce.
        if (frame % 180 == 1) spot.move(frame % 360 == 1 ? 880.0 : 160.0, 420.0, 2500, 98)
    }
}
