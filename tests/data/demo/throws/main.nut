// Fails on the third frame, from inside a nested call.
function check(frame) {
    if (frame == 2) throw "the scene lost its place";
}
function update(frame) {
    print(format("frame %d\n", frame));
    check(frame);
}
