import { tiltTransform } from '../../../ui/src/main/panelTilt.js';

test.each([
  [0.5, 0.5, 0, 0],
  [0, 0, 15, -15],
  [1, 1, -15, 15],
  [1, 0, 15, 15],
])('pointer at (%d, %d) of the panel tilts by %d / %d degrees', (x, y, aboutX, aboutY) => {
  expect(tiltTransform(x, y)).toBe(
    `perspective(1200px) rotateX(${aboutX}deg) rotateY(${aboutY}deg) scale3d(1.05, 1.05, 1.05)`,
  );
});
