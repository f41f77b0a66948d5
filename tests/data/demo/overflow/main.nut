// Recurses until the script stack runs out inside update.
function down(n) { local x = down(n + 1); return x; }
function update(frame) { down(0); }
