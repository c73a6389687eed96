/* Card module: turns one catalog app, its status and its card context into the markup of
 * one card. Plain script: it shares the page's global scope with main.js and exposes only
 * the global `UI`. Every card is rebuilt from data on each render, so it keeps no state. */
var UI = (function () {
  'use strict';

  // ---- Small text helpers shared with the controller -------------------------------------

  var ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  function esc(value) {
    if (value === undefined || value === null) return '';
    return String(value).replace(/[&<>"']/g, function (c) { return ESCAPES[c]; });
  }

  // "1.1.0" reads as "1.1": a trailing ".0" patch says nothing to a person.
  function fmtV(version) {
    if (version === undefined || version === null) return '';
    var text = String(version);
    var m = /^(\d+\.\d+)\.0$/.exec(text);
    return m ? m[1] : text;
  }

  var PLATFORM_NAMES = { mac: 'Mac', windows: 'Windows', linux: 'Linux' };

  function platformName(key) {
    if (key === undefined || key === null) return '';
    return Object.prototype.hasOwnProperty.call(PLATFORM_NAMES, key) ? PLATFORM_NAMES[key] : key;
  }

  function isSet(value) {
    return value !== undefined && value !== null && value !== '';
  }

  function nonEmpty(list) {
    return Array.isArray(list) && list.length > 0;
  }

  function hasKey(map, key) {
    return Object.prototype.hasOwnProperty.call(map, key) && map[key] !== null && map[key] !== undefined;
  }

  // ---- Building blocks ------------------------------------------------------------------

  function Badge(opts) {
    var o = opts || {};
    var cls = 'badge badge--' + (o.tone || 'neutral') + (o.dashed ? ' badge--dashed' : '');
    var title = isSet(o.title) ? ' title="' + esc(o.title) + '"' : '';
    return '<span class="' + esc(cls) + '"' + title + '>' + esc(o.label) + '</span>';
  }

  function Button(opts) {
    var o = opts || {};
    var cls = 'btn btn--' + (o.variant || 'secondary') + (o.size === 'sm' ? ' btn--sm' : '');
    var attrs = ' type="button" class="' + esc(cls) + '"';
    if (isSet(o.act)) attrs += ' data-act="' + esc(o.act) + '"';
    if (isSet(o.part)) attrs += ' data-part="' + esc(o.part) + '"';
    if (isSet(o.url)) attrs += ' data-url="' + esc(o.url) + '"';
    if (isSet(o.title)) attrs += ' title="' + esc(o.title) + '"';
    if (o.disabled) attrs += ' disabled';
    return '<button' + attrs + '>' + esc(o.label) + '</button>';
  }

  // Initials keep only letters and digits as word material, so "Rig-4 Pro" gives "R4".
  function monogram(app) {
    if (isSet(app.monogram)) return String(app.monogram);
    var name = isSet(app.name) ? String(app.name) : '';
    var words = name.replace(/[^A-Za-z0-9 ]/g, ' ').trim().split(/\s+/).filter(Boolean);
    var letters = words.length >= 2
      ? words[0].charAt(0) + words[1].charAt(0)
      : Array.from(name).slice(0, 2).join('');
    return letters.toUpperCase();
  }

  function AppIcon(app, outline) {
    var cls = 'app-icon' + (outline ? ' app-icon--outline' : '');
    return '<div class="' + cls + '" aria-hidden="true">' + esc(monogram(app)) + '</div>';
  }

  function Version(label, value) {
    var bold = isSet(value) ? ' <b>' + esc(value) + '</b>' : '';
    return '<span class="version">' + esc(label) + bold + '</span>';
  }

  function Notice(text, tone) {
    var cls = 'notice' + (tone ? ' notice--' + tone : '');
    return '<div class="' + esc(cls) + '">' + esc(text) + '</div>';
  }

  // ---- Accent colour --------------------------------------------------------------------

  var FALLBACK_ACCENT = '#9aa3b5';
  var FALLBACK_RGB = [154, 163, 181];
  var HEX_COLOUR = /^#?([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/;

  function readPalette() {
    try {
      var raw = getComputedStyle(document.documentElement).getPropertyValue('--accent-palette');
      return String(raw || '').replace(/"/g, '').trim().split(/\s+/).filter(Boolean);
    } catch (e) {
      return [];
    }
  }

  // A 31-based rolling hash over the id's code points keeps an app's colour from one launch
  // to the next without storing anything.
  function accentIndex(id, size) {
    var h = 0;
    for (var ch of String(isSet(id) ? id : '')) {
      h = (h * 31 + ch.charCodeAt(0)) % 4294967296;
    }
    return h % size;
  }

  // The catalog's own colour, trimmed and with a "#" in front, or null when it is no colour.
  // A catalog that writes "F07A2E" without the "#" still gets its colour: CSS would drop a
  // bare hex value and leave the card without any accent at all.
  function ownAccent(app) {
    if (typeof app.accent !== 'string') return null;
    var m = HEX_COLOUR.exec(app.accent.trim());
    return m ? '#' + m[1] : null;
  }

  function accentColor(app) {
    var own = ownAccent(app);
    if (own) return own;
    var palette = readPalette();
    if (palette.length === 0) return FALLBACK_ACCENT;
    return palette[accentIndex(app.id, palette.length)];
  }

  function rgbOf(colour) {
    var m = HEX_COLOUR.exec(String(colour).trim());
    if (!m) return FALLBACK_RGB;
    var hex = m[1].length === 3 ? m[1].replace(/./g, '$&$&') : m[1];
    return [0, 2, 4].map(function (i) { return parseInt(hex.substr(i, 2), 16); });
  }

  function accentStyle(app) {
    var colour = accentColor(app);
    return '--accent:' + colour + ';--accent-rgb:' + rgbOf(colour).join(', ');
  }

  // ---- Card pieces ----------------------------------------------------------------------

  var STATUS_BADGES = {
    development: { label: 'In development', tone: 'neutral', dashed: true },
    beta: { label: 'Beta', tone: 'neutral', dashed: false },
    alpha: { label: 'Alpha', tone: 'neutral', dashed: false },
    deprecated: { label: 'Deprecated', tone: 'danger', dashed: false },
    new: { label: 'New', tone: 'info', dashed: false },
  };

  function helpers(ctx) {
    return {
      fmtV: typeof ctx.fmtV === 'function' ? ctx.fmtV : fmtV,
      platformName: typeof ctx.platformName === 'function' ? ctx.platformName : platformName,
    };
  }

  function platformsText(app, ctx) {
    var names = helpers(ctx).platformName;
    return (app.platforms || []).map(function (p) { return names(p); }).join(' / ');
  }

  function where(ctx) {
    return ctx.platform === 'windows' ? 'File Explorer' : 'Finder';
  }

  function isAvailable(ctx) {
    return ctx.available !== false;
  }

  function partUpdate(ctx) {
    return (ctx.parts || []).some(function (p) {
      var st = p.st || {};
      return !!(st.updateAvailable && st.installed);
    });
  }

  function statusBadge(status) {
    if (!isSet(status) || status === 'released') return '';
    var known = Object.prototype.hasOwnProperty.call(STATUS_BADGES, status) ? STATUS_BADGES[status] : null;
    if (known) return Badge(known);
    return Badge({ label: String(status).replace(/[-_]+/g, ' '), tone: 'neutral' });
  }

  function badgesFor(app, st, ctx) {
    st = st || {};
    ctx = ctx || {};
    var out = statusBadge(app.status);
    if (!isAvailable(ctx)) {
      out += Badge({ label: platformsText(app, ctx) + ' only', tone: 'neutral' });
    } else if (st.installed && st.needsReinstall) {
      out += Badge({ label: 'Needs reinstall', tone: 'danger' });
    } else if (st.updateAvailable || partUpdate(ctx)) {
      out += Badge({ label: 'Update', tone: 'warning' });
    } else if (st.installed) {
      out += Badge({ label: 'Installed', tone: 'success' });
    }
    return out;
  }

  // Components that ship with the app itself on this platform; parts released on their own
  // are listed in their own rows instead.
  function shippableLabels(app, platform) {
    return (app.components || []).filter(function (c) {
      if (isSet(c.tagPrefix)) return false;
      if (!c.assets) return true;
      return hasKey(c.assets, platform) || hasKey(c.assets, 'any');
    }).map(function (c) { return c.label; });
  }

  function metaFor(app, st, ctx) {
    st = st || {};
    ctx = ctx || {};
    var v = helpers(ctx).fmtV;
    var items = [];
    if (app.kind === 'web' && isSet(app.url)) items.push(Version('Web app'));
    var knownVersion = isSet(st.installedVersion) && st.installedVersion !== 'unknown';
    if (st.installed && !st.managed) {
      items.push(Version(knownVersion
        ? 'Installed ' + v(st.installedVersion) + ', outside Corvane'
        : 'Installed outside Corvane'));
    } else if (isSet(st.installedVersion)) {
      items.push(Version('Installed', v(st.installedVersion)));
    }
    if (isSet(st.latestVersion) && v(st.latestVersion) !== v(isSet(st.installedVersion) ? st.installedVersion : '')) {
      items.push(Version('Latest', v(st.latestVersion)));
    }
    if (isSet(app.note)) items.push(Version(app.note));
    var ships = shippableLabels(app, ctx.platform);
    if (ships.length > 1) items.push(Version('Installs', ships.join(' + ')));
    return items.length ? '<div class="meta-line">' + items.join('') + '</div>' : '';
  }

  // ---- A running action ----------------------------------------------------------------
  // The controller updates these texts in place while progress arrives, so a card being
  // downloaded is never rebuilt under the pointer; both draw them through these functions.

  function hasPct(busy) {
    return typeof busy.pct === 'number' && isFinite(busy.pct);
  }

  function busyNotice(busy) {
    var verb = busy.phase === 'download' ? 'Downloading' : busy.phase === 'install' ? 'Installing' : 'Working';
    var label = isSet(busy.label) ? busy.label : '';
    return verb + ' ' + label + (hasPct(busy) ? ' · ' + busy.pct + '%' : '');
  }

  function busyButton(busy) {
    return busy.phase === 'download' ? 'Downloading…' : 'Installing…';
  }

  function partBusy(busy) {
    var verb = busy.phase === 'download' ? 'Downloading' : 'Installing';
    return verb + (hasPct(busy) ? ' ' + busy.pct + '%' : '…');
  }

  function progressWidth(busy) {
    return hasPct(busy) ? busy.pct : 30;
  }

  function partVersionText(st, v) {
    if (st.installed) {
      return isSet(st.installedVersion) && st.installedVersion !== 'unknown' ? v(st.installedVersion) : 'Installed';
    }
    if (isSet(st.latestVersion)) return v(st.latestVersion) + ' available';
    return isSet(st.error) ? 'Not available' : 'Coming soon';
  }

  function partAction(part, st, can, v) {
    var id = part.entry.id;
    if (part.busy) {
      return '<span class="version" data-busy="part" data-part="' + esc(id) + '">' + esc(partBusy(part.busy)) + '</span>';
    }
    if (can && st.installed && st.updateAvailable) {
      return Button({ label: 'Update to ' + v(st.latestVersion), variant: 'primary', size: 'sm', act: 'install', part: id });
    }
    if (can && !st.installed && isSet(st.latestVersion) && !nonEmpty(st.missingAssets)) {
      return Button({ label: 'Install', size: 'sm', act: 'install', part: id });
    }
    return '';
  }

  function partsFor(app, st, ctx) {
    ctx = ctx || {};
    if (!nonEmpty(ctx.parts) || ctx.dev) return '';
    var v = helpers(ctx).fmtV;
    var can = ctx.access === 'yes' && isAvailable(ctx);
    var notesOpen = ctx.partNotes || {};
    var rows = ctx.parts.map(function (part) {
      var pst = part.st || {};
      var id = part.entry.id;
      var row = '<div class="part">' +
        '<span class="part__name">' + esc(part.entry.partLabel) + '</span>' +
        Version(partVersionText(pst, v)) +
        '<span class="app-card__spacer"></span>' +
        (isSet(pst.releaseNotes)
          ? Button({ label: "What's new", variant: 'ghost', size: 'sm', act: 'notes', part: id })
          : '') +
        partAction(part, pst, can, v) +
        '</div>';
      if (notesOpen[id] && isSet(pst.releaseNotes)) {
        row += '<pre class="app-card__notes">' + esc(pst.releaseNotes) + '</pre>';
      }
      return row;
    });
    return '<div class="parts">' + rows.join('') + '</div>';
  }

  function noticesFor(app, st, ctx) {
    st = st || {};
    ctx = ctx || {};
    var out = '';
    if (ctx.busy) {
      out += '<div class="notice notice--progress" data-busy="notice">' + esc(busyNotice(ctx.busy)) + '</div>';
    }
    if (isAvailable(ctx) && !ctx.dev) {
      if (nonEmpty(st.requiresMissing)) {
        out += Notice('Needs ' + st.requiresMissing.join(', '), 'warning');
      }
      if (nonEmpty(st.missingAssets)) {
        var name = helpers(ctx).platformName(ctx.platform);
        out += Notice('No ' + name + ' file for: ' + st.missingAssets.join(', '), 'warning');
      }
      if (isSet(st.error)) out += Notice(st.error, 'error');
    }
    return out;
  }

  function notesButton(ctx) {
    return Button({ label: ctx.notesOpen ? 'Hide notes' : "What's new", variant: 'ghost', size: 'sm', act: 'notes' });
  }

  function findButton(ctx, installed) {
    return Button({
      label: 'Find', size: 'sm', act: 'reveal',
      title: installed ? "Show where it's installed in " + where(ctx) : 'Show where it will install, in ' + where(ctx),
    });
  }

  function removeButton() {
    return Button({ label: 'Remove', size: 'sm', act: 'uninstall', title: 'Uninstall from this computer' });
  }

  // Find and Remove of an installed app wrap as one pair, never one without the other.
  function placeButtons(ctx) {
    return '<span class="app-card__pair">' + findButton(ctx, true) + removeButton() + '</span>';
  }

  function accessButton(access) {
    if (access === 'signin') return Button({ label: 'Sign in to get access', variant: 'primary', act: 'signin' });
    if (access === 'requested') {
      return Button({ label: 'Access requested', disabled: true, title: "You'll get an email when it's approved" });
    }
    if (access === 'request') return Button({ label: 'Request access', variant: 'primary', act: 'request' });
    return '';
  }

  function onlyFiles(app) {
    return (app.components || []).every(function (c) { return c.type === 'files'; });
  }

  // The footer has two rows: what the card is for (install, update, open, where it lives) and,
  // under it, the quiet text actions (download, reinstall, notes, links). Each row wraps on its
  // own, so a narrow card never mixes the two or leaves one button stranded between them.
  function actionRows(app, st, ctx) {
    var h = helpers(ctx);
    if (ctx.dev) return { main: Version('Not released yet'), quiet: '' };
    if (app.kind === 'web') return { main: Button({ label: 'Open', variant: 'primary', act: 'open' }), quiet: '' };
    if (ctx.busy) {
      return {
        main: '<button type="button" class="btn btn--primary" data-busy="button" disabled>' + esc(busyButton(ctx.busy)) + '</button>',
        quiet: '',
      };
    }
    var available = isAvailable(ctx);
    if (ctx.access !== 'yes') {
      var locked = accessButton(ctx.access);
      if (st.installed && available) locked += Button({ label: 'Open', act: 'open' }) + placeButtons(ctx);
      return { main: locked, quiet: '' };
    }
    if (!available) {
      var other = platformsText(app, ctx);
      var offer = isSet(st.latestVersion)
        ? Button({
          label: 'Download for ' + other, act: 'download',
          title: 'Save the ' + other + ' version to Downloads, to install on a ' + other + ' computer',
        })
        : Button({ label: 'Not on ' + h.platformName(ctx.platform), disabled: true });
      return { main: offer, quiet: isSet(st.releaseNotes) ? notesButton(ctx) : '' };
    }
    var canInstall = isSet(st.latestVersion) && !nonEmpty(st.missingAssets);
    var main = '';
    // An install that could not finish left files of two versions: only a reinstall mends it.
    var repair = st.installed && st.needsReinstall;
    if (repair) {
      main += Button({
        label: 'Reinstall', variant: 'primary', act: 'install', disabled: !canInstall,
        title: 'The last install could not finish: install ' + h.fmtV(st.latestVersion) + ' again to repair it',
      });
    } else if (st.updateAvailable) {
      main += Button({ label: 'Update to ' + h.fmtV(st.latestVersion), variant: 'primary', act: 'install' });
    } else if (!st.installed) {
      main += Button({ label: 'Install', variant: 'primary', act: 'install', disabled: !canInstall });
    }
    if (st.installed) {
      main += Button({ label: 'Open', variant: st.updateAvailable || repair ? 'secondary' : 'light', act: 'open' }) + placeButtons(ctx);
    } else {
      main += findButton(ctx, false);
    }
    var quiet = '';
    if (isSet(st.latestVersion)) {
      quiet += Button({
        label: 'Download', variant: 'ghost', size: 'sm', act: 'download',
        title: onlyFiles(app)
          ? 'Save the pack (with Mac and Windows installers inside) to Downloads'
          : 'Save the installer to Downloads and run it yourself',
      });
    }
    if (st.installed && !st.updateAvailable && !repair && canInstall) {
      quiet += Button({
        label: 'Reinstall', variant: 'ghost', size: 'sm', act: 'install',
        title: 'Install ' + h.fmtV(st.latestVersion) + ' again over the current copy',
      });
    }
    if (isSet(st.releaseNotes)) quiet += notesButton(ctx);
    return { main: main, quiet: quiet };
  }

  function rowsMarkup(rows) {
    return (rows.main ? '<div class="app-card__main">' + rows.main + '</div>' : '') +
      (rows.quiet ? '<div class="app-card__quiet">' + rows.quiet + '</div>' : '');
  }

  function actionsFor(app, st, ctx) {
    return rowsMarkup(actionRows(app, st || {}, ctx || {}));
  }

  // The card's footer: its actions, with the app's links among the quiet ones.
  function footer(app, st, ctx) {
    var rows = actionRows(app, st, ctx);
    if (!ctx.dev) rows.quiet += linksFor(app);
    return '<div class="app-card__actions">' + rowsMarkup(rows) + '</div>';
  }

  function linksFor(app) {
    return (app.links || []).map(function (link) {
      return Button({ label: link.label, variant: 'ghost', size: 'sm', act: 'link', url: link.url, title: link.url });
    }).join('');
  }

  function byline(app) {
    if (isSet(app.author)) return 'by ' + app.author;
    var first = (app.components || [])[0];
    return first && isSet(first.label) ? first.label : '';
  }

  function progressBar(busy) {
    return '<div class="progress' + (hasPct(busy) ? '' : ' progress--indeterminate') + '" data-busy="bar">' +
      '<div style="width:' + progressWidth(busy) + '%"></div></div>';
  }

  // The app's own notes carry a head naming the release, so they never read as a part's.
  function appNotes(st, ctx) {
    if (!ctx.notesOpen || !isSet(st.releaseNotes)) return '';
    var version = helpers(ctx).fmtV(st.latestVersion);
    return '<div class="app-card__notes-head">' + esc(version ? "What's new in " + version : "What's new") + '</div>' +
      '<pre class="app-card__notes">' + esc(st.releaseNotes) + '</pre>';
  }

  // Shapes standing in for what the first status check will tell, so the grid keeps its layout.
  var PENDING_FACTS = '<div class="skeleton skeleton--line" aria-hidden="true"></div>';
  var PENDING_ACTIONS = '<div class="app-card__actions" aria-hidden="true"><div class="app-card__main">' +
    '<span class="skeleton skeleton--button"></span><span class="skeleton skeleton--button skeleton--short"></span>' +
    '</div></div>';

  function AppCard(app, st, ctx) {
    st = st || {};
    ctx = ctx || {};
    var dev = !!ctx.dev;
    var available = isAvailable(ctx);
    // Development and web apps show nothing a status check could change.
    var pending = !!ctx.checking && !dev && app.kind !== 'web';
    var cls = 'glass app-card' +
      (dev ? ' app-card--development' : '') +
      (available ? '' : ' app-card--unavailable') +
      (ctx.access !== 'yes' && !dev && available ? ' app-card--locked' : '');
    var by = byline(app);
    var body = pending
      ? PENDING_FACTS + PENDING_ACTIONS
      : metaFor(app, st, ctx) + partsFor(app, st, ctx) + noticesFor(app, st, ctx) + appNotes(st, ctx) +
        footer(app, st, ctx) + (ctx.busy ? progressBar(ctx.busy) : '');
    return '<article class="' + cls + '" data-id="' + esc(app.id) + '" style="' + esc(accentStyle(app)) + '"' +
      (pending ? ' aria-busy="true"' : '') + '>' +
      '<div class="app-card__head">' + AppIcon(app, dev) +
        '<div class="app-card__heading"><div class="app-card__title-row">' +
          '<h3 class="app-card__name">' + esc(app.name) + '</h3>' +
          (pending ? statusBadge(app.status) : badgesFor(app, st, ctx)) + '</div>' +
          (by ? '<div class="app-card__byline">' + esc(by) + '</div>' : '') +
        '</div>' +
      '</div>' +
      (isSet(app.tagline) ? '<p class="app-card__tagline">' + esc(app.tagline) + '</p>' : '') +
      body +
      '</article>';
  }

  // A card-shaped placeholder for the time before the app list has arrived.
  function PlaceholderCard() {
    return '<article class="glass app-card app-card--placeholder" aria-hidden="true">' +
      '<div class="app-card__head"><div class="app-icon skeleton"></div><div class="app-card__heading">' +
      '<div class="skeleton skeleton--title"></div><div class="skeleton skeleton--line skeleton--short"></div></div></div>' +
      '<div class="skeleton skeleton--line"></div>' + PENDING_ACTIONS + '</article>';
  }

  return {
    Badge: Badge,
    Button: Button,
    AppIcon: AppIcon,
    Version: Version,
    Notice: Notice,
    AppCard: AppCard,
    PlaceholderCard: PlaceholderCard,
    busyNotice: busyNotice,
    busyButton: busyButton,
    partBusy: partBusy,
    progressWidth: progressWidth,
    accentStyle: accentStyle,
    accentColor: accentColor,
    monogram: monogram,
    badgesFor: badgesFor,
    metaFor: metaFor,
    partsFor: partsFor,
    noticesFor: noticesFor,
    actionsFor: actionsFor,
    linksFor: linksFor,
    STATUS_BADGES: STATUS_BADGES,
    esc: esc,
    fmtV: fmtV,
    platformName: platformName,
  };
})();
