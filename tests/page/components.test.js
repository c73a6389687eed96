// The card module, loaded as the page loads it: one plain script in a fresh global scope,
// with only the piece of the DOM it reads (the root's computed accent palette).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = path.join(__dirname, '..', '..', 'page', 'ui', 'components.js');
const CODE = fs.readFileSync(SOURCE, 'utf8');
const PALETTE = '"#F0A93B #E5533D #3B9BF0 #9B6BF2 #F07A2E #6CCB7C #E0455F #2FC1B0 #C9A227 #6C8CFF"';

// palette: the text the root's style gives for --accent-palette; a function to throw.
function loadUI(palette = PALETTE) {
  const root = {};
  const context = {
    document: { documentElement: root },
    getComputedStyle(el) {
      assert.equal(el, root, 'the palette is read from the document root');
      if (typeof palette === 'function') palette();
      return { getPropertyValue: (name) => (name === '--accent-palette' ? palette : '') };
    },
  };
  vm.createContext(context);
  vm.runInContext(CODE, context, { filename: SOURCE });
  return context.UI;
}

const UI = loadUI();

// ---- Reading the markup back -------------------------------------------------------------

function unescape(text) {
  return text.replace(/&(amp|lt|gt|quot|#39);/g, (m, n) => ({ amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'" })[n]);
}

function attrs(text) {
  const out = {};
  for (const m of text.matchAll(/([\w-]+)(?:="([^"]*)")?/g)) out[m[1]] = m[2] === undefined ? true : unescape(m[2]);
  return out;
}

function buttons(html) {
  return [...html.matchAll(/<button([^>]*)>([^<]*)<\/button>/g)].map((m) => {
    const a = attrs(m[1]);
    const cls = a.class.split(' ');
    const b = { label: unescape(m[2]) };
    b.variant = cls.find((c) => /^btn--(primary|light|secondary|ghost)$/.test(c)).slice(5);
    if (cls.includes('btn--sm')) b.sm = true;
    for (const k of ['data-act', 'data-part', 'data-url', 'title']) if (a[k] !== undefined) b[k.replace('data-', '')] = a[k];
    if (a.disabled) b.disabled = true;
    return b;
  });
}

function texts(html, cls) {
  const re = new RegExp(`<(\\w+) class="${cls}[^"]*"[^>]*>(.*?)</\\1>`, 'g');
  return [...html.matchAll(re)].map((m) => unescape(m[2].replace(/<[^>]+>/g, '')));
}

function badges(html) {
  return [...html.matchAll(/<span class="badge ([^"]*)"[^>]*>([^<]*)<\/span>/g)]
    .map((m) => `${m[1].replace(/badge--/g, '')}:${unescape(m[2])}`);
}

const plain = (o) => JSON.parse(JSON.stringify(o));

function ctxOf(over = {}) {
  return {
    access: 'yes', platform: 'mac', available: true, dev: false, notesOpen: false,
    parts: [], partNotes: {}, platformName: UI.platformName, fmtV: UI.fmtV, ...over,
  };
}

function appOf(over = {}) {
  return { id: 'tool', name: 'Tool', author: 'Corvane', kind: 'installable', components: [], links: [], platforms: [], ...over };
}

// ---- Shared text helpers ------------------------------------------------------------------

test('esc escapes the five markup characters and empties absent values', () => {
  const cases = [
    [undefined, ''],
    [null, ''],
    ['', ''],
    ['plain', 'plain'],
    [`<b class="x">Tom & Jerry's</b>`, '&lt;b class=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/b&gt;'],
    ['&amp;', '&amp;amp;'],
    [0, '0'],
    [12.5, '12.5'],
  ];
  for (const [input, want] of cases) assert.equal(UI.esc(input), want, `esc(${JSON.stringify(input)})`);
});

test('fmtV drops only the ".0" of a three-part version', () => {
  const cases = [
    ['1.1.0', '1.1'],
    ['1.0.0', '1.0'],
    ['10.20.0', '10.20'],
    ['1.2.3', '1.2.3'],
    ['1.2.00', '1.2.00'],
    ['1.2.10', '1.2.10'],
    ['1.2', '1.2'],
    ['1.2.0.0', '1.2.0.0'],
    ['v1.2.0', 'v1.2.0'],
    ['1.2.0-beta', '1.2.0-beta'],
    ['unknown', 'unknown'],
    ['', ''],
    [undefined, ''],
    [null, ''],
  ];
  for (const [input, want] of cases) assert.equal(UI.fmtV(input), want, `fmtV(${JSON.stringify(input)})`);
});

test('platformName names the three platforms and leaves others as given', () => {
  const cases = [['mac', 'Mac'], ['windows', 'Windows'], ['linux', 'Linux'], ['Mac', 'Mac'], ['solaris', 'solaris'], ['toString', 'toString']];
  for (const [input, want] of cases) assert.equal(UI.platformName(input), want);
});

// ---- Accent colour ------------------------------------------------------------------------

test('accent colours: own colour, hashed palette colour, fallbacks', () => {
  const cases = [
    // [what, app, palette, style]
    ['hash of "abc" picks the fifth colour', { id: 'abc' }, PALETTE, '--accent:#F07A2E;--accent-rgb:240, 122, 46'],
    ['hash of "launcher" wraps past 2^32', { id: 'launcher' }, PALETTE, '--accent:#C9A227;--accent-rgb:201, 162, 39'],
    ['an astral character counts by its first code unit', { id: 'a\u{1F600}' }, PALETTE, '--accent:#F07A2E;--accent-rgb:240, 122, 46'],
    ['an empty id hashes to the first colour', { id: '' }, PALETTE, '--accent:#F0A93B;--accent-rgb:240, 169, 59'],
    ['an empty palette', { id: 'abc' }, '""', '--accent:#9aa3b5;--accent-rgb:154, 163, 181'],
    ['no palette property', { id: 'abc' }, '', '--accent:#9aa3b5;--accent-rgb:154, 163, 181'],
    ['an unreadable palette', { id: 'abc' }, () => { throw new Error('no style'); }, '--accent:#9aa3b5;--accent-rgb:154, 163, 181'],
    ['palette spread over lines and spaces', { id: 'abc' }, ' "#111\n  #222   #333 #444 #555" ', '--accent:#555;--accent-rgb:85, 85, 85'],
    ['a palette colour that is no hex colour', { id: 'x' }, '"teal"', '--accent:teal;--accent-rgb:154, 163, 181'],
    ['own six-digit colour', { id: 'abc', accent: '#A1b2C3' }, PALETTE, '--accent:#A1b2C3;--accent-rgb:161, 178, 195'],
    ['own three-digit colour expands', { id: 'abc', accent: '#abc' }, PALETTE, '--accent:#abc;--accent-rgb:170, 187, 204'],
    ['own colour with white space around it', { id: 'abc', accent: '  #0f0 ' }, PALETTE, '--accent:#0f0;--accent-rgb:0, 255, 0'],
    ['own colour without its "#" keeps working', { id: 'abc', accent: 'ff8800' }, PALETTE, '--accent:#ff8800;--accent-rgb:255, 136, 0'],
    ['four digits are no colour', { id: 'abc', accent: '#abcd' }, PALETTE, '--accent:#F07A2E;--accent-rgb:240, 122, 46'],
    ['a colour name is no colour', { id: 'abc', accent: 'red' }, PALETTE, '--accent:#F07A2E;--accent-rgb:240, 122, 46'],
    ['markup in the colour is ignored', { id: 'abc', accent: '#fff;"><b>' }, PALETTE, '--accent:#F07A2E;--accent-rgb:240, 122, 46'],
    ['a null colour', { id: 'abc', accent: null }, PALETTE, '--accent:#F07A2E;--accent-rgb:240, 122, 46'],
  ];
  for (const [what, app, palette, want] of cases) {
    assert.equal(loadUI(palette).accentStyle(app), want, what);
  }
});

test('the same id keeps the same colour across loads', () => {
  const ids = ['frame-grabber', 'rig', 'pack-lut-film', 'Ünïcode'];
  const first = ids.map((id) => loadUI().accentStyle({ id }));
  const second = ids.map((id) => loadUI().accentStyle({ id }));
  assert.deepEqual(second, first);
});

// ---- Icon ---------------------------------------------------------------------------------

test('monograms: own text, initials of two words, else two first characters', () => {
  const cases = [
    [{ name: 'Frame Grabber' }, 'FG'],
    [{ name: 'Rig-4 Pro' }, 'R4'],
    [{ name: 'Orbit' }, 'OR'],
    [{ name: 'frame grabber pro' }, 'FG'],
    [{ name: '  spaced   out  ' }, 'SO'],
    [{ name: 'Éclair' }, 'ÉC'],
    [{ name: 'Über Cut' }, 'BC'],
    [{ name: 'X' }, 'X'],
    [{ name: '' }, ''],
    [{ name: '\u{1F3AC}\u{1F3A5} Studio' }, '\u{1F3AC}\u{1F3A5}'],
    [{ name: 'Frame Grabber', monogram: 'fx' }, 'fx'],
    [{ name: 'Frame Grabber', monogram: '' }, 'FG'],
    [{ name: 'Frame Grabber', monogram: null }, 'FG'],
  ];
  for (const [app, want] of cases) assert.equal(UI.monogram(app), want, JSON.stringify(app));
});

test('AppIcon is hidden from assistive technology and outlined on request', () => {
  assert.equal(UI.AppIcon({ name: '<b>' }), '<div class="app-icon" aria-hidden="true">&lt;B</div>');
  assert.equal(UI.AppIcon({ name: 'Orbit' }, true), '<div class="app-icon app-icon--outline" aria-hidden="true">OR</div>');
  assert.equal(UI.AppIcon({ name: 'x', monogram: '<i>' }), '<div class="app-icon" aria-hidden="true">&lt;i&gt;</div>');
});

// ---- Building blocks ----------------------------------------------------------------------

test('Badge, Button, Version and Notice markup', () => {
  const cases = [
    [UI.Badge({ label: 'Beta' }), '<span class="badge badge--neutral">Beta</span>'],
    [UI.Badge({ label: 'x', tone: 'danger', dashed: true, title: 'a "t"' }), '<span class="badge badge--danger badge--dashed" title="a &quot;t&quot;">x</span>'],
    [UI.Button({ label: 'Go' }), '<button type="button" class="btn btn--secondary">Go</button>'],
    [UI.Button({ label: 'A&B', variant: 'ghost', size: 'sm', act: 'link', part: 'p"1', url: 'https://x/?a=1&b=2', title: "it's", disabled: true }),
      '<button type="button" class="btn btn--ghost btn--sm" data-act="link" data-part="p&quot;1" data-url="https://x/?a=1&amp;b=2" title="it&#39;s" disabled>A&amp;B</button>'],
    [UI.Button({ label: 'Install', variant: 'primary', disabled: false }), '<button type="button" class="btn btn--primary">Install</button>'],
    [UI.Version('Latest', '1.2'), '<span class="version">Latest <b>1.2</b></span>'],
    [UI.Version('Web app'), '<span class="version">Web app</span>'],
    [UI.Version('<x>', '<y>'), '<span class="version">&lt;x&gt; <b>&lt;y&gt;</b></span>'],
    [UI.Notice('Oops <b>', 'error'), '<div class="notice notice--error">Oops &lt;b&gt;</div>'],
    [UI.Notice('Quiet'), '<div class="notice">Quiet</div>'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

// ---- Badges -------------------------------------------------------------------------------

test('badges: release status, then availability, update or installed', () => {
  const upd = { entry: { id: 't--p' }, st: { updateAvailable: true, installed: true } };
  const updNotInstalled = { entry: { id: 't--p' }, st: { updateAvailable: true } };
  const cases = [
    ['released app, nothing installed', { status: 'released' }, {}, {}, []],
    ['no status', {}, {}, {}, []],
    ['development', { status: 'development' }, {}, {}, ['neutral dashed:In development']],
    ['beta', { status: 'beta' }, {}, {}, ['neutral:Beta']],
    ['alpha', { status: 'alpha' }, {}, {}, ['neutral:Alpha']],
    ['deprecated', { status: 'deprecated' }, {}, {}, ['danger:Deprecated']],
    ['new', { status: 'new' }, {}, {}, ['info:New']],
    ['unknown status, runs of - and _', { status: 'beta-test_build' }, {}, {}, ['neutral:beta test build']],
    ['unknown status, mixed run', { status: 'rc-_-2' }, {}, {}, ['neutral:rc 2']],
    ['markup in the status', { status: '<i>' }, {}, {}, ['neutral:<i>']],
    ['installed', {}, { installed: true }, {}, ['success:Installed']],
    ['update wins over installed', { status: 'beta' }, { installed: true, updateAvailable: true }, {}, ['neutral:Beta', 'warning:Update']],
    ['an unfinished install wins over an update', {}, { installed: true, needsReinstall: true, updateAvailable: true }, {},
      ['danger:Needs reinstall']],
    ['an installed part with an update', {}, { installed: true }, { parts: [upd] }, ['warning:Update']],
    ['an uninstalled part with an update does not count', {}, { installed: true }, { parts: [updNotInstalled] }, ['success:Installed']],
    ['unavailable wins over everything', { platforms: ['windows', 'linux'] }, { installed: true, updateAvailable: true },
      { available: false, parts: [upd] }, ['neutral:Windows / Linux only']],
  ];
  for (const [what, app, st, ctx, want] of cases) {
    assert.deepEqual(badges(UI.badgesFor(appOf(app), st, ctxOf(ctx))), want, what);
  }
});

// ---- Meta line ----------------------------------------------------------------------------

test('meta line items', () => {
  const files = (id, assets, extra = {}) => ({ id, label: id.toUpperCase(), type: 'files', assets, ...extra });
  const cases = [
    ['nothing known', {}, {}, {}, []],
    ['web app with an address', { kind: 'web', url: 'https://x' }, {}, {}, ['Web app']],
    ['web app without an address', { kind: 'web' }, {}, {}, []],
    ['managed install, same version', {}, { installed: true, managed: true, installedVersion: '1.2.0', latestVersion: '1.2' }, {}, ['Installed 1.2']],
    ['managed install, newer release', {}, { installed: true, managed: true, installedVersion: '1.2.0', latestVersion: '1.3.0' }, {}, ['Installed 1.2', 'Latest 1.3']],
    ['outside the launcher with a version', {}, { installed: true, managed: false, installedVersion: '2.0.0' }, {}, ['Installed 2.0, outside Corvane']],
    ['outside the launcher, version unreadable', {}, { installed: true, installedVersion: 'unknown' }, {}, ['Installed outside Corvane']],
    ['outside the launcher, no version', {}, { installed: true }, {}, ['Installed outside Corvane']],
    ['not installed, latest known', {}, { latestVersion: '3.0.0' }, {}, ['Latest 3.0']],
    ['a note', { note: 'Needs <Resolve> 19' }, {}, {}, ['Needs <Resolve> 19']],
    ['two shippable components', { components: [files('a', { mac: 'x' }), files('b', { any: 'y' })] }, {}, {}, ['Installs A + B']],
    ['one shippable component', { components: [files('a', { mac: 'x' })] }, {}, {}, []],
    ['a component with a tag prefix never counts', { components: [files('a', { mac: 'x' }), files('b', { mac: 'y' }, { tagPrefix: 'b-v' })] }, {}, {}, []],
    ['an empty tag prefix is no prefix', { components: [files('a', { mac: 'x' }), files('b', { mac: 'y' }, { tagPrefix: '' })] }, {}, {}, ['Installs A + B']],
    ['a component for another platform only', { components: [files('a', { mac: 'x' }), files('b', { windows: 'y' })] }, {}, {}, []],
    ['a component without an assets map counts', { components: [files('a', { mac: 'x' }), files('b', null)] }, {}, {}, ['Installs A + B']],
    ['patterns follow the context platform', { components: [files('a', { windows: 'x' }), files('b', { windows: 'y' })] }, {}, { platform: 'windows' }, ['Installs A + B']],
    ['all items in order', { kind: 'web', url: 'u', note: 'N', components: [files('a', {}), files('b', { any: 'x' }), files('c', { mac: 'x' })] },
      { installed: true, managed: true, installedVersion: '1.0.0', latestVersion: '1.1.0' }, {}, ['Web app', 'Installed 1.0', 'Latest 1.1', 'N', 'Installs B + C']],
  ];
  for (const [what, app, st, ctx, want] of cases) {
    const html = UI.metaFor(appOf(app), st, ctxOf(ctx));
    assert.deepEqual(texts(html, 'version'), want, what);
    assert.equal(html === '', want.length === 0, `${what}: no item gives no meta line`);
  }
});

// ---- Actions ------------------------------------------------------------------------------

const FIND_INSTALLED = { label: 'Find', variant: 'secondary', sm: true, act: 'reveal', title: "Show where it's installed in Finder" };
const FIND_TO_BE = { label: 'Find', variant: 'secondary', sm: true, act: 'reveal', title: 'Show where it will install, in Finder' };
const REMOVE = { label: 'Remove', variant: 'secondary', sm: true, act: 'uninstall', title: 'Uninstall from this computer' };
const NOTES = { label: "What's new", variant: 'ghost', sm: true, act: 'notes' };
const DL_INSTALLER = { label: 'Download', variant: 'ghost', sm: true, act: 'download', title: 'Save the installer to Downloads and run it yourself' };
const DL_PACK = { label: 'Download', variant: 'ghost', sm: true, act: 'download', title: 'Save the pack (with Mac and Windows installers inside) to Downloads' };
const INSTALLER = [{ id: 'app', label: 'App', type: 'installer', assets: { mac: 'x' } }];

test('card actions: the first rule that applies decides', () => {
  const cases = [
    ['development', { components: INSTALLER }, { installed: true, latestVersion: '1.0.0' }, { dev: true }, []],
    ['web app', { kind: 'web', url: 'u' }, {}, { access: 'signin' }, [{ label: 'Open', variant: 'primary', act: 'open' }]],
    ['busy downloading', {}, { installed: true }, { busy: { phase: 'download', label: '', pct: null } },
      [{ label: 'Downloading…', variant: 'primary', disabled: true }]],
    ['busy installing', {}, {}, { busy: { phase: 'install', label: 'App', pct: 10 }, access: 'signin' },
      [{ label: 'Installing…', variant: 'primary', disabled: true }]],
    ['signed out', {}, {}, { access: 'signin' }, [{ label: 'Sign in to get access', variant: 'primary', act: 'signin' }]],
    ['access requested', {}, {}, { access: 'requested' },
      [{ label: 'Access requested', variant: 'secondary', title: "You'll get an email when it's approved", disabled: true }]],
    ['may request access', {}, {}, { access: 'request' }, [{ label: 'Request access', variant: 'primary', act: 'request' }]],
    ['locked but installed keeps Open, Find, Remove', {}, { installed: true, latestVersion: '1.0.0' }, { access: 'request' },
      [{ label: 'Request access', variant: 'primary', act: 'request' }, { label: 'Open', variant: 'secondary', act: 'open' }, FIND_INSTALLED, REMOVE]],
    ['locked, installed and unavailable: access only', {}, { installed: true }, { access: 'signin', available: false },
      [{ label: 'Sign in to get access', variant: 'primary', act: 'signin' }]],
    ['unavailable with a release', { platforms: ['windows'] }, { latestVersion: '1.0.0', releaseNotes: 'n' }, { available: false },
      [{ label: 'Download for Windows', variant: 'secondary', act: 'download', title: 'Save the Windows version to Downloads, to install on a Windows computer' }, NOTES]],
    ['unavailable without a release', { platforms: ['windows', 'linux'] }, {}, { available: false },
      [{ label: 'Not on Mac', variant: 'secondary', disabled: true }]],
    ['not installed, installable', { components: INSTALLER }, { latestVersion: '1.0.0' }, {},
      [{ label: 'Install', variant: 'primary', act: 'install' }, FIND_TO_BE, DL_INSTALLER]],
    ['not installed, no release yet', { components: INSTALLER }, {}, {},
      [{ label: 'Install', variant: 'primary', act: 'install', disabled: true }, FIND_TO_BE]],
    ['not installed, file missing', { components: INSTALLER }, { latestVersion: '1.0.0', missingAssets: ['App'] }, {},
      [{ label: 'Install', variant: 'primary', act: 'install', disabled: true }, FIND_TO_BE, DL_INSTALLER]],
    ['status holding only an error', { components: INSTALLER }, { error: 'Not published yet' }, {},
      [{ label: 'Install', variant: 'primary', act: 'install', disabled: true }, FIND_TO_BE]],
    ['installed and current', { components: INSTALLER }, { installed: true, installedVersion: '1.0.0', latestVersion: '1.0.0' }, {},
      [{ label: 'Open', variant: 'light', act: 'open' }, FIND_INSTALLED, REMOVE, DL_INSTALLER,
        { label: 'Reinstall', variant: 'ghost', sm: true, act: 'install', title: 'Install 1.0 again over the current copy' }]],
    ['installed with a missing file offers no Reinstall', { components: INSTALLER }, { installed: true, latestVersion: '1.0.0', missingAssets: ['App'] }, {},
      [{ label: 'Open', variant: 'light', act: 'open' }, FIND_INSTALLED, REMOVE, DL_INSTALLER]],
    ['installed with an update', { components: INSTALLER }, { installed: true, latestVersion: '1.2.0', updateAvailable: true, releaseNotes: 'n' }, {},
      [{ label: 'Update to 1.2', variant: 'primary', act: 'install' }, { label: 'Open', variant: 'secondary', act: 'open' },
        FIND_INSTALLED, REMOVE, DL_INSTALLER, NOTES]],
    ['an unfinished install offers Reinstall first', { components: INSTALLER },
      { installed: true, needsReinstall: true, latestVersion: '1.2.0', updateAvailable: true }, {},
      [{ label: 'Reinstall', variant: 'primary', act: 'install', title: 'The last install could not finish: install 1.2 again to repair it' },
        { label: 'Open', variant: 'secondary', act: 'open' }, FIND_INSTALLED, REMOVE, DL_INSTALLER]],
    ['notes open', { components: INSTALLER }, { installed: true, releaseNotes: 'n' }, { notesOpen: true },
      [{ label: 'Open', variant: 'light', act: 'open' }, FIND_INSTALLED, REMOVE, { ...NOTES, label: 'Hide notes' }]],
    ['a pack of files only', { components: [{ id: 'p', label: 'P', type: 'files', assets: {} }] }, { latestVersion: '2.0.1' }, {},
      [{ label: 'Install', variant: 'primary', act: 'install' }, FIND_TO_BE, DL_PACK]],
    ['no components counts as files only', { components: [] }, { latestVersion: '2.0.1' }, {},
      [{ label: 'Install', variant: 'primary', act: 'install' }, FIND_TO_BE, DL_PACK]],
    ['Windows names File Explorer', {}, { installed: true }, { platform: 'windows' },
      [{ label: 'Open', variant: 'light', act: 'open' }, { ...FIND_INSTALLED, title: "Show where it's installed in File Explorer" }, REMOVE]],
  ];
  for (const [what, app, st, ctx, want] of cases) {
    assert.deepEqual(plain(buttons(UI.actionsFor(appOf(app), st, ctxOf(ctx)))), want, what);
  }
});

test('a development card says "Not released yet" and shows no links', () => {
  const app = appOf({ status: 'development', links: [{ label: 'Site', url: 'https://x' }] });
  const card = UI.AppCard(app, { error: 'boom', latestVersion: '1.0.0' }, ctxOf({ dev: true, parts: [{ entry: { id: 'tool--p', partLabel: 'P' }, st: {} }] }));
  assert.deepEqual(texts(card, 'app-card__actions'), ['Not released yet']);
  assert.deepEqual(buttons(card), []);
  assert.doesNotMatch(card, /class="parts"|class="notice/);
  assert.match(card, /class="app-icon app-icon--outline"/);
  assert.match(card, /class="glass app-card app-card--development"/);
});

test('links follow the actions as ghost buttons with their address', () => {
  const app = appOf({ kind: 'web', url: 'u', links: [{ label: 'Docs & help', url: 'https://corvane.example/docs?a=1&b="2"' }] });
  const card = UI.AppCard(app, {}, ctxOf());
  assert.deepEqual(buttons(card), [
    { label: 'Open', variant: 'primary', act: 'open' },
    { label: 'Docs & help', variant: 'ghost', sm: true, act: 'link', url: 'https://corvane.example/docs?a=1&b="2"', title: 'https://corvane.example/docs?a=1&b="2"' },
  ]);
});

// ---- Parts rows ---------------------------------------------------------------------------

test('parts rows: version text and action per part', () => {
  const row = (st, busy) => ({ entry: { id: 'tool--luts', partLabel: 'LUTs' }, st, busy });
  const cases = [
    // [what, st, busy, ctx, version text, buttons]
    ['installed, current', { installed: true, installedVersion: '1.1.0', latestVersion: '1.1.0' }, null, {}, '1.1', []],
    ['installed, version unknown', { installed: true, installedVersion: 'unknown' }, null, {}, 'Installed', []],
    ['installed with an update', { installed: true, installedVersion: '1.0.0', latestVersion: '1.2.0', updateAvailable: true, releaseNotes: 'n' }, null, {}, '1.0',
      [{ ...NOTES, part: 'tool--luts' }, { label: 'Update to 1.2', variant: 'primary', sm: true, act: 'install', part: 'tool--luts' }]],
    ['update but locked', { installed: true, latestVersion: '1.2.0', updateAvailable: true }, null, { access: 'request' }, 'Installed', []],
    ['not installed, available', { latestVersion: '2.0.0' }, null, {}, '2.0 available',
      [{ label: 'Install', variant: 'secondary', sm: true, act: 'install', part: 'tool--luts' }]],
    ['not installed, file missing', { latestVersion: '2.0.0', missingAssets: ['LUTs'] }, null, {}, '2.0 available', []],
    ['not installed on an unavailable app', { latestVersion: '2.0.0' }, null, { available: false }, '2.0 available', []],
    ['failed check', { error: 'x' }, null, {}, 'Not available', []],
    ['nothing known yet', {}, null, {}, 'Coming soon', []],
  ];
  for (const [what, st, busy, ctx, version, want] of cases) {
    const html = UI.partsFor(appOf(), {}, ctxOf({ ...ctx, parts: [row(st, busy)] }));
    assert.deepEqual(texts(html, 'part__name'), ['LUTs'], what);
    assert.deepEqual(texts(html, 'version'), [version], what);
    assert.deepEqual(plain(buttons(html)), want, what);
  }
});

test('a busy part shows its progress instead of its action', () => {
  const cases = [
    [{ phase: 'download', pct: 42 }, 'Downloading 42%'],
    [{ phase: 'download', pct: 0 }, 'Downloading 0%'],
    [{ phase: 'download', pct: null }, 'Downloading…'],
    [{ phase: 'install', pct: null }, 'Installing…'],
    [{ phase: 'extract', pct: 7 }, 'Installing 7%'],
  ];
  for (const [busy, want] of cases) {
    const parts = [{ entry: { id: 'tool--p', partLabel: 'P' }, st: { latestVersion: '1.0.0' }, busy }];
    const html = UI.partsFor(appOf(), {}, ctxOf({ parts }));
    assert.deepEqual(texts(html, 'version'), ['1.0 available', want]);
    assert.deepEqual(buttons(html), []);
  }
});

test('parts rows only appear with parts, and notes unfold under their row', () => {
  assert.equal(UI.partsFor(appOf(), {}, ctxOf({ parts: [] })), '');
  assert.equal(UI.partsFor(appOf(), {}, ctxOf({ parts: undefined })), '');
  const parts = [
    { entry: { id: 't--a', partLabel: 'A' }, st: { releaseNotes: 'notes of <A>' } },
    { entry: { id: 't--b', partLabel: 'B' }, st: { releaseNotes: 'notes of B' } },
    { entry: { id: 't--c', partLabel: 'C' }, st: {} },
  ];
  const html = UI.partsFor(appOf(), {}, ctxOf({ parts, partNotes: { 't--a': true, 't--c': true } }));
  assert.deepEqual(texts(html, 'app-card__notes'), ['notes of <A>']);
  assert.ok(html.indexOf('notes of &lt;A&gt;') < html.indexOf('>B<'), 'the notes follow their own row');
  assert.deepEqual(buttons(html).map((b) => b.label), ["What's new", "What's new"]);
});

// ---- Notices ------------------------------------------------------------------------------

test('notices: progress first, then needs, missing files and errors', () => {
  const cases = [
    ['busy with a percentage', {}, { busy: { phase: 'download', label: 'App', pct: 40 } }, ['progress:Downloading App · 40%']],
    ['busy installing', {}, { busy: { phase: 'install', label: 'Pack', pct: null } }, ['progress:Installing Pack']],
    ['busy with another phase', {}, { busy: { phase: 'verify', label: 'x', pct: 100 } }, ['progress:Working x · 100%']],
    ['needs and missing', { requiresMissing: ['DaVinci Resolve', 'Blender'], missingAssets: ['App', 'OFX'] }, {},
      ['warning:Needs DaVinci Resolve, Blender', 'warning:No Mac file for: App, OFX']],
    ['error text is escaped', { error: 'Bad <pattern>' }, {}, ['error:Bad <pattern>']],
    ['unavailable shows no warnings', { requiresMissing: ['Blender'], error: 'x' }, { available: false }, []],
    ['development shows no warnings', { error: 'x' }, { dev: true }, []],
    ['busy and error together', { error: 'e' }, { busy: { phase: 'download', label: 'A', pct: 1 } }, ['progress:Downloading A · 1%', 'error:e']],
  ];
  for (const [what, st, ctx, want] of cases) {
    const html = UI.noticesFor(appOf(), st, ctxOf(ctx));
    const got = [...html.matchAll(/<div class="notice notice--(\w+)"[^>]*>([^<]*)<\/div>/g)].map((m) => `${m[1]}:${unescape(m[2])}`);
    assert.deepEqual(got, want, what);
  }
});

// ---- The whole card -----------------------------------------------------------------------

test('card classes follow availability, access and development', () => {
  const cases = [
    [{}, 'glass app-card'],
    [{ dev: true, access: 'signin' }, 'glass app-card app-card--development'],
    [{ available: false }, 'glass app-card app-card--unavailable'],
    [{ available: false, access: 'signin' }, 'glass app-card app-card--unavailable'],
    [{ access: 'request' }, 'glass app-card app-card--locked'],
  ];
  for (const [ctx, want] of cases) {
    const card = UI.AppCard(appOf(), {}, ctxOf(ctx));
    assert.equal(attrs(card.match(/^<article([^>]*)>/)[1]).class, want, JSON.stringify(ctx));
  }
});

test('every text from data is escaped on the card', () => {
  const evil = '<img src=x onerror="alert(1)">';
  const app = appOf({
    id: 'id"><script>', name: `Name ${evil}`, author: `Au'thor`, tagline: `Tag ${evil}`, note: evil,
    links: [{ label: evil, url: `javascript:"${evil}` }],
  });
  const st = { installed: true, installedVersion: evil, error: evil, releaseNotes: evil };
  const parts = [{ entry: { id: `p"${evil}`, partLabel: evil }, st: { releaseNotes: evil, latestVersion: evil } }];
  const card = UI.AppCard(app, st, ctxOf({ notesOpen: true, partNotes: { [`p"${evil}`]: true }, parts }));
  assert.doesNotMatch(card, /<img|<script/);
  assert.equal(attrs(card.match(/^<article([^>]*)>/)[1])['data-id'], 'id"><script>');
  assert.deepEqual(texts(card, 'app-card__name'), [`Name ${evil}`]);
  assert.deepEqual(texts(card, 'app-card__byline'), [`by Au'thor`]);
  assert.deepEqual(texts(card, 'app-card__tagline'), [`Tag ${evil}`]);
  assert.equal([...card.matchAll(/<pre class="app-card__notes">/g)].length, 2);
  assert.ok(buttons(card).some((b) => b.act === 'link' && b.label === evil && b.url === `javascript:"${evil}`));
});

test('card structure: head, byline, tagline, notes, actions, progress', () => {
  const app = appOf({ id: 'abc', name: 'Frame Grabber', author: '', tagline: 'Stills', components: [{ id: 'a', label: 'Grabber app', type: 'installer', assets: { mac: 'x' } }] });
  const st = { installed: true, installedVersion: '1.0.0', latestVersion: '1.0.0', releaseNotes: 'Fixed things' };

  const idle = UI.AppCard(app, st, ctxOf());
  assert.match(idle, /^<article class="glass app-card" data-id="abc" style="--accent:#F07A2E;--accent-rgb:240, 122, 46">/);
  assert.match(idle, /<div class="app-card__head"><div class="app-icon" aria-hidden="true">FG<\/div><div class="app-card__heading"><div class="app-card__title-row"><h3 class="app-card__name">Frame Grabber<\/h3><span class="badge badge--success">Installed<\/span><\/div>/);
  assert.deepEqual(texts(idle, 'app-card__byline'), ['Grabber app'], 'the first component stands in for a missing author');
  assert.deepEqual(texts(idle, 'app-card__notes'), [], 'notes stay folded');
  assert.doesNotMatch(idle, /class="progress/);
  const order = ['app-card__head', 'app-card__tagline', 'meta-line', 'app-card__actions'].map((c) => idle.indexOf(`class="${c}"`));
  assert.deepEqual([...order].sort((a, b) => a - b), order);

  const open = UI.AppCard(app, st, ctxOf({ notesOpen: true }));
  assert.deepEqual(texts(open, 'app-card__notes'), ["What's new in 1.0", 'Fixed things'], 'the app\'s notes are headed by their release');
  assert.ok(open.indexOf('app-card__notes') < open.indexOf('app-card__actions'));
  assert.deepEqual(texts(UI.AppCard(app, { releaseNotes: 'n' }, ctxOf({ notesOpen: true })), 'app-card__notes-head'), ["What's new"]);

  const busy = UI.AppCard(app, st, ctxOf({ busy: { phase: 'download', label: '', pct: 64 } }));
  assert.match(busy, /<div class="progress" data-busy="bar"><div style="width:64%"><\/div><\/div><\/article>$/);
  const unknown = UI.AppCard(app, st, ctxOf({ busy: { phase: 'install', label: '', pct: null } }));
  assert.match(unknown, /<div class="progress progress--indeterminate" data-busy="bar"><div style="width:30%"><\/div><\/div><\/article>$/);

  const bare = UI.AppCard(appOf({ author: '', tagline: '' }), {}, ctxOf());
  assert.doesNotMatch(bare, /app-card__byline|app-card__tagline|meta-line/);
});

test('the card reads the palette once', () => {
  let reads = 0;
  const ui = loadUI(() => { reads += 1; });
  ui.AppCard(appOf(), {}, ctxOf());
  assert.equal(reads, 1);
});

test('the context functions shape the texts when given', () => {
  const ctx = ctxOf({ available: false, platformName: (p) => `<${p}>`, fmtV: (v) => `v${v}` });
  const app = appOf({ platforms: ['windows'] });
  assert.deepEqual(badges(UI.badgesFor(app, {}, ctx)), ['neutral:<windows> only']);
  assert.deepEqual(texts(UI.metaFor(app, { latestVersion: '1.0.0' }, ctx), 'version'), ['Latest v1.0.0']);
});

// ---- Layout of the footer, placeholders and the texts of a running action ------------------

test('the footer: one row of main buttons, one of quiet text actions with the links', () => {
  const rows = (html) => ['app-card__main', 'app-card__quiet'].map((cls) => {
    const m = html.match(new RegExp(`<div class="${cls}">(.*?)</div>(?=<div class="app-card__quiet">|</div>)`));
    return m ? buttons(m[1]).map((b) => b.label) : null;
  });
  const app = appOf({ components: INSTALLER, links: [{ label: 'Guide', url: 'https://x' }] });
  const cases = [
    ['installed with an update', { installed: true, latestVersion: '1.2.0', updateAvailable: true, releaseNotes: 'n' }, {},
      [['Update to 1.2', 'Open', 'Find', 'Remove'], ['Download', "What's new", 'Guide']]],
    ['not installed', { latestVersion: '1.0.0' }, {}, [['Install', 'Find'], ['Download', 'Guide']]],
    ['unavailable: notes and links stay quiet', { latestVersion: '1.0.0', releaseNotes: 'n' }, { available: false },
      [['Download for '], ["What's new", 'Guide']]],
    ['busy: the links only', { installed: true }, { busy: { phase: 'download', label: '', pct: null } },
      [['Downloading…'], ['Guide']]],
    ['locked', {}, { access: 'signin' }, [['Sign in to get access'], ['Guide']]],
  ];
  for (const [what, st, ctx, want] of cases) {
    assert.deepEqual(rows(UI.AppCard(app, st, ctxOf(ctx))), want, what);
  }
  const card = UI.AppCard(appOf({ links: [] }), { installed: true }, ctxOf());
  assert.doesNotMatch(card, /app-card__quiet/, 'no empty quiet row');
  assert.match(card, /<span class="app-card__pair"><button[^>]*>Find<\/button><button[^>]*>Remove<\/button><\/span>/,
    'Find and Remove wrap together');
});

test('a card whose first status has not arrived holds placeholders for its facts', () => {
  const app = appOf({ status: 'beta', components: INSTALLER, links: [{ label: 'Guide', url: 'https://x' }] });
  const card = UI.AppCard(app, {}, ctxOf({ checking: true }));
  assert.match(card, /^<article class="glass app-card" data-id="tool" style="[^"]*" aria-busy="true">/);
  assert.deepEqual(badges(card), ['neutral:Beta'], 'the release status is known already');
  assert.deepEqual(buttons(card), [], 'no action before the status is known');
  assert.match(card, /class="skeleton skeleton--button/);
  for (const [what, over, ctx] of [['web app', { kind: 'web', url: 'u' }, {}], ['development', { status: 'development' }, { dev: true }]]) {
    assert.doesNotMatch(UI.AppCard(appOf(over), {}, ctxOf({ checking: true, ...ctx })), /skeleton|aria-busy/, what);
  }
  const placeholder = UI.PlaceholderCard();
  assert.match(placeholder, /^<article class="glass app-card app-card--placeholder" aria-hidden="true">/);
  assert.doesNotMatch(placeholder, /<button/);
});

test('the texts of a running action, shared with the in-place progress', () => {
  const cases = [
    [{ phase: 'download', label: 'App', pct: 40 }, 'Downloading App · 40%', 'Downloading…', 'Downloading 40%', 40],
    [{ phase: 'download', label: '', pct: null }, 'Downloading ', 'Downloading…', 'Downloading…', 30],
    [{ phase: 'install', label: 'Pack', pct: 100 }, 'Installing Pack · 100%', 'Installing…', 'Installing 100%', 100],
    [{ phase: 'verify', label: 'x', pct: null }, 'Working x', 'Installing…', 'Installing…', 30],
  ];
  for (const [busy, notice, button, part, width] of cases) {
    assert.deepEqual([UI.busyNotice(busy), UI.busyButton(busy), UI.partBusy(busy), UI.progressWidth(busy)],
      [notice, button, part, width], JSON.stringify(busy));
  }
  const card = UI.AppCard(appOf(), {}, ctxOf({
    busy: { phase: 'download', label: 'A', pct: 5 },
    parts: [{ entry: { id: 'tool--p', partLabel: 'P' }, st: {}, busy: { phase: 'install', label: '', pct: null } }],
  }));
  assert.deepEqual([...card.matchAll(/data-busy="(\w+)"(?: data-part="([^"]*)")?/g)].map((m) => `${m[1]}:${m[2] || ''}`),
    ['part:tool--p', 'notice:', 'button:', 'bar:'], 'every text the progress changes is marked');
});
