// Breaks in a trend line where the unit had no rounds: the host gives,
// with each trend, the spacing (`gapAfter`, seconds) beyond which two
// successive samples had rounds missing between them (the unit lost, the
// host stopped). A point with no value between them breaks the line;
// Chart.js draws no segment to or from it.

const isGap = (point) => point.y === null;

// The break to draw between two successive samples, or null when they
// are close enough (or the spacing is not known yet).
export function gapBetween(earlier, later, gapAfter) {
  if (!(gapAfter > 0) || !earlier || isGap(earlier) || isGap(later)) return null;
  return later.x - earlier.x > gapAfter ? {x: (earlier.x + later.x) / 2, y: null} : null;
}

// `points` ({x, y}, oldest first) with a break wherever two successive
// samples are more than `gapAfter` seconds apart.
export function withGaps(points, gapAfter) {
  const out = [];
  for (const point of points) {
    const gap = gapBetween(out[out.length - 1], point, gapAfter);
    if (gap) out.push(gap);
    out.push(point);
  }
  return out;
}

// At most about `most` points, keeping each stretch's lowest and highest
// and every break: Chart.js's own thinning may drop a break, and then
// draws the straight line across the outage it stood for.
export function thinned(points, most) {
  if (points.length <= most) return points;
  const perBucket = Math.ceil(points.length / Math.max(1, Math.floor(most / 2)));
  const out = [];
  let bucket = [];
  const flush = () => {
    if (bucket.length === 0) return;
    let low = bucket[0];
    let high = bucket[0];
    for (const p of bucket) {
      if (p.y < low.y) low = p;
      if (p.y > high.y) high = p;
    }
    out.push(...(low === high ? [low] : low.x < high.x ? [low, high] : [high, low]));
    bucket = [];
  };
  for (const point of points) {
    if (isGap(point)) {
      flush();
      out.push(point);
      continue;
    }
    bucket.push(point);
    if (bucket.length === perBucket) flush();
  }
  flush();
  return out;
}
