// Times stored without a zone and read in a data source's zone, shared by the timezone suites:
// Berlin's daylight-saving days of 2024 (clocks go from 02:00 CET to 03:00 CEST on 31 March at
// 01:00 UTC, and from 03:00 CEST back to 02:00 CET on 27 October at 01:00 UTC). Each row holds
// a wall time as the database stores it and its instant as the plugin reads it in Berlin (a wall
// of the skipped hour reads with the offset from before, one of the repeated hour as its second
// pass). The plugin process runs in New York, neither UTC nor Berlin.
export const PLUGIN_ZONE = 'America/New_York';

export const BERLIN_ROWS = [
  { id: 1, wall: '2024-03-31 00:30:00', instant: '2024-03-30T23:30:00Z' },
  { id: 2, wall: '2024-03-31 01:30:00', instant: '2024-03-31T00:30:00Z' },
  { id: 3, wall: '2024-03-31 02:30:00', instant: '2024-03-31T01:30:00Z' }, // skipped hour
  { id: 4, wall: '2024-03-31 03:30:00', instant: '2024-03-31T01:30:00Z' },
  { id: 5, wall: '2024-03-31 04:30:00', instant: '2024-03-31T02:30:00Z' },
  { id: 11, wall: '2024-10-27 00:30:00', instant: '2024-10-26T22:30:00Z' },
  { id: 12, wall: '2024-10-27 01:30:00', instant: '2024-10-26T23:30:00Z' },
  { id: 13, wall: '2024-10-27 02:30:00', instant: '2024-10-27T01:30:00Z' }, // repeated hour
  { id: 14, wall: '2024-10-27 03:30:00', instant: '2024-10-27T02:30:00Z' },
];

export const BERLIN_RANGES = [
  ['2024-03-31T00:00:00Z', '2024-03-31T01:00:00Z'],
  ['2024-03-31T01:15:00Z', '2024-03-31T01:45:00Z'],
  ['2024-10-27T00:00:00Z', '2024-10-27T01:00:00Z'], // the first pass: no wall reads in it
  ['2024-10-26T23:30:00Z', '2024-10-27T01:30:00Z'],
].map(([from, to]) => ({ from: Date.parse(from), to: Date.parse(to) }));

// The whole of both days.
export const BERLIN_SPAN = { from: Date.parse('2024-03-30T00:00:00Z'), to: Date.parse('2024-11-01T00:00:00Z') };

// The ids of the rows whose instant lies in the range.
export function idsIn(rows, range) {
  return rows.filter((r) => Date.parse(r.instant) >= range.from && Date.parse(r.instant) <= range.to)
    .map((r) => r.id).sort((a, b) => a - b);
}

// The start of the hour of an instant, in epoch milliseconds.
export const hourOf = (instant) => Math.floor(Date.parse(instant) / 3600000) * 3600000;
