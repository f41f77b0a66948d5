// Never returns from its first frame.
function update(frame) {
    local spins = 0;
    while (true) spins++;
}
