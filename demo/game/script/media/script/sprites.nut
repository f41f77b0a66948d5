// Imported by main.nut when the program has its sprite classes: a box that
// flies a Bezier path on an eased timeline and fades in and out, and a
// striped field seen only through a mask sprite that slides back and forth
// with a bounce. They are drawn above the rest of the scene.

SpriteShow <- {
    objects = []

    function start() {
        local box = SQSprite("box")
        box.createColor(96, 96, 1.0, 0.6, 0.2)
        box.setPriority(40)
        // The hand cursor shows while the mouse is over the box.
        box.setClickable(1, 0)
        box.setChangeCursor(1)

        local spot = SQSpriteMask("spot")
        spot.createColor(240, 240, 1.0, 1.0, 1.0)
        spot.move(160.0, 420.0, 0, 0)

        local field = SQSprite("field")
        field.createColor(960, 240, 0.3, 0.9, 0.5)
        field.move(160.0, 420.0, 0, 0)
        field.setPriority(30)
        field.setMask("spot")

        objects = [box, spot, field]
    }

    function step(frame) {
        local box = objects[0], spot = objects[1]
        // Every two seconds the box takes its path again, eased by curve 98,
        // and fades the other way (curve 0, linear).
        if (frame % 120 == 1) {
            box.fade(frame % 240 == 1 ? 1.0 : 0.3, 1500, 0)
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
