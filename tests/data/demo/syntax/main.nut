function update(frame) {
    print("never compiled"
}
