// The import rule of the interface, as src/README.md tells it: the folders of src stand on
// floors, and a folder imports only its own files and those of the floors below it; the folders
// of the feature floor may also import one another. No file imports a file that imports it back.
// `npm run lint` checks it (and `npm test` runs that first).

/** The floors from the ground up; each entry is a folder ("bridge/") or a file ("types\\.ts$") of src. */
const FLOORS = [
  { name: 'records', members: ['types\\.ts$'] },
  { name: 'ground', members: ['bridge/', 'theme/', 'ui/', 'splash/', 'styles/'] },
  { name: 'settings', members: ['config\\.ts$', 'images/'] },
  { name: 'cloud', members: ['cloud/'] },
  { name: 'stores', members: ['stores/'] },
  { name: 'session', members: ['session/'] },
  {
    name: 'features',
    shared: true,
    members: [
      'boot/',
      'frame/',
      'views/',
      'about/',
      'account/',
      'convert/',
      'credits/',
      'lists/',
      'messages/',
      'poster/',
      'rack/',
      'runtime/',
      'settings/',
      'stage/',
      'tour/',
      'update/',
    ],
  },
  { name: 'preview', members: ['preview/'] },
  { name: 'entries', members: ['main\\.tsx$', 'features\\.ts$', 'inline/'] },
];

const anyOf = (members) => `^src/(${members.join('|')})`;

const floorRules = FLOORS.slice(0, -1).map((floor, index) => {
  const below = FLOORS.slice(0, index).flatMap((lower) => lower.members);
  // `$1` is the folder (or file) the import starts from: its own files are always allowed
  const allowed = floor.shared ? [...below, ...floor.members] : [...below, '$1'];
  return {
    name: `floor-${floor.name}`,
    comment: `${floor.members.join(', ')} import only ${floor.shared ? 'one another and ' : 'their own files and '}the floors below (src/README.md)`,
    severity: 'error',
    from: { path: anyOf(floor.members) },
    to: { path: '^src/', pathNot: anyOf(allowed) },
  };
});

module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      comment: 'a file imports a file that imports it back: move the shared part to a floor below both (src/README.md)',
      severity: 'error',
      from: {},
      to: { circular: true },
    },
    {
      name: 'on-a-floor',
      comment: 'every folder of src stands on a floor: add it to the table of src/README.md and to FLOORS here',
      severity: 'error',
      from: { path: '^src/', pathNot: [anyOf(FLOORS.flatMap((floor) => floor.members)), '\\.d\\.ts$'] },
      to: {},
    },
    ...floorRules,
  ],
  options: {
    // type-only imports count: a circle of types is still a circle
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '\\.d\\.ts$' },
  },
};
