/* Skyloom: the sortable aircraft list. One row per aircraft, kept by ICAO address, holds only the
   rows in view and a margin; an update writes only the cells whose text changed and moves rows
   only when the order changed, so a press, a hover and the selection outlast every update. */
(function (S, $) {
  'use strict';

  var esc = S.esc, has = S.has, units = S.units, degrees = S.degrees;

  var MARGIN_ROWS = 24;        // rows kept above and below the view, so scrolling shows no gap
  var PRESS_HOLD_MS = 2000;    // a press whose release is never seen stops holding updates after this
  var EMPTY_TEXT = 'Waiting for aircraft\u2026';
  var NO_MATCH_TEXT = 'No aircraft match the filter.';

  function text(v) { return has(v) ? String(v) : ''; }

  // Each column: key(a, now) is what it sorts by (undefined when missing), cell(a, now) what it
  // shows, as HTML when html is set and as plain text otherwise.
  var COLUMNS = [
    { id: 'callsign', title: 'Callsign', html: true, key: function (a) { return a.callsign || undefined; },
      cell: function (a) {
        var name = a.callsign ? esc(a.callsign) : '<span class="sl-muted" title="ICAO address">' + esc(a.icao) + '</span>';
        return name + (a.isMlat ? ' <span class="sl-tag sl-tag-mlat">MLAT</span>' : '');
      } },
    { id: 'registration', title: 'Reg.', key: function (a) { return a.registration || undefined; },
      cell: function (a) { return text(a.registration); } },
    { id: 'type', title: 'Type', key: function (a) { return a.icaoTypeCode || a.type || undefined; },
      cell: function (a) { return text(a.icaoTypeCode || a.type); } },
    { id: 'squawk', title: 'Squawk', key: function (a) { return a.squawk || undefined; },
      cell: function (a) { return text(a.squawk); } },
    { id: 'altitude', title: 'Altitude', num: true, key: function (a) { return a.onGround ? -1 : number(a.altitude); },
      cell: function (a) { return units.altitude(a); } },
    { id: 'speed', title: 'Speed', num: true, key: function (a) { return number(a.speed); },
      cell: function (a) { return units.speed(a.speed); } },
    { id: 'vspeed', title: 'V. rate', num: true, key: function (a) { return number(a.vspeed); },
      cell: function (a) { return units.vrate(a.vspeed); } },
    { id: 'track', title: 'Track', num: true, key: function (a) { return number(a.track); },
      cell: function (a) { return degrees(a.track); } },
    { id: 'distance', title: 'Dist.', num: true, key: function (a) { return number(a.distance); },
      cell: function (a) { return units.distance(a.distance); } },
    { id: 'azimuth', title: 'Az.', num: true, key: function (a) { return number(a.azimuth); },
      cell: function (a) { return degrees(a.azimuth); } },
    { id: 'count', title: 'Msgs', num: true, key: function (a) { return number(a.count); },
      cell: function (a) { return text(a.count); } },
    { id: 'signal', title: 'Signal', num: true, key: function (a) { return number(a.signalLevel); },
      cell: function (a) { return text(a.signalLevel); } },
    { id: 'flag', title: 'Flag', html: true, key: function (a) { return a.modesCountry || undefined; }, cell: S.flagImage },
    { id: 'age', title: 'Age', num: true, key: function (a, now) { return S.ageAt(a, now); },
      cell: function (a, now) { var s = S.ageAt(a, now); return s === undefined ? '' : s + ' s'; } }
  ];

  function number(v) { return has(v) ? +v : undefined; }

  function columnOf(id) {
    for (var i = 0; i < COLUMNS.length; i++) { if (COLUMNS[i].id === id) { return COLUMNS[i]; } }
    return null;
  }

  // Missing values sort last in both directions; ties go by ICAO address.
  function comparator(sign) {
    return function (x, y) {
      var a = x.key, b = y.key;
      if (a === b) { return x.icao < y.icao ? -1 : 1; }
      if (a === undefined) { return 1; }
      if (b === undefined) { return -1; }
      return a < b ? -sign : sign;
    };
  }

  /* ---- one row of the table, reused for whichever aircraft it shows ---- */

  function Row() {
    this.tr = document.createElement('tr');
    this.cells = [];
    this.shown = [];
    for (var i = 0; i < COLUMNS.length; i++) {
      var td = document.createElement('td');
      td.className = 'sl-col-' + COLUMNS[i].id + (COLUMNS[i].num ? ' sl-num' : '');
      this.tr.appendChild(td);
      this.cells.push(td);
      this.shown.push(null);
    }
    this.icao = null;
    this.cls = null;
    this.position = -1;
  }

  Row.prototype.show = function (a, cls, position, now) {
    var tr = this.tr;
    if (this.icao !== a.icao) {
      this.icao = a.icao;
      tr.setAttribute('data-icao', a.icao);
      tr.id = 'sl-row-' + a.icao;
    }
    if (this.cls !== cls) { tr.className = cls; this.cls = cls; }
    if (this.position !== position) { tr.setAttribute('aria-rowindex', String(position + 2)); this.position = position; }
    for (var i = 0; i < COLUMNS.length; i++) {
      var value = COLUMNS[i].cell(a, now);
      if (value === this.shown[i]) { continue; }
      this.shown[i] = value;
      var td = this.cells[i];
      if (COLUMNS[i].html) {
        td.innerHTML = value;
      } else if (td.firstChild && td.firstChild === td.lastChild && td.firstChild.nodeType === 3) {
        td.firstChild.nodeValue = value;  // the same text node: whatever the pointer is on stays
      } else {
        td.textContent = value;
      }
    }
  };

  /* ---- the list ---- */

  function AircraftList(fleet) {
    this.fleet = fleet;
    this.sortBy = columnOf(Cookies.get('sl-sort')) ? Cookies.get('sl-sort') : 'distance';
    this.descending = Cookies.get('sl-sort-desc') === '1';
    this.filter = '';
    this.table = document.getElementById('aircraft-list');
    this.body = this.table.tBodies[0];
    this.scroller = this.table.parentNode;
    this.padTop = this.pad('sl-list-pad-top', this.table);
    this.padBottom = this.pad('sl-list-pad-bottom', this.table.nextSibling);
    this.$empty = $('#list-empty');
    this.rows = {};            // icao -> Row in the table now
    this.spare = [];           // rows out of the table, for reuse
    this.order = [];           // the ICAO addresses in list order
    this.positions = {};       // icao -> index in order
    this.byIcao = {};          // icao -> aircraft, as sorted
    this.first = 0;            // the rows in the table: order[first, last)
    this.last = 0;
    this.rowHeight = 0;
    this.headHeight = 0;
    this.scrollTop = 0;
    this.viewHeight = 0;
    this.cursor = null;        // icao of the keyboard's row
    this.shownState = true;    // false while the list cannot be seen: updates wait
    this.stale = false;
    this.pressed = false;
    this.frame = null;
    this.emptyText = null;
    this.table.setAttribute('role', 'grid');
    this.body.setAttribute('tabindex', '0');
    this.body.setAttribute('aria-label', 'Aircraft; arrows move, Enter selects, Escape deselects');
    this.buildHead();
    this.bind();
  }

  AircraftList.prototype.pad = function (cls, before) {
    var div = document.createElement('div');
    div.className = 'sl-list-pad ' + cls;
    div.setAttribute('aria-hidden', 'true');
    this.scroller.insertBefore(div, before);
    return div;
  };

  AircraftList.prototype.buildHead = function () {
    var tr = this.table.tHead.rows[0];
    $(tr).empty();
    this.heads = [];
    for (var i = 0; i < COLUMNS.length; i++) {
      var th = document.createElement('th');
      th.setAttribute('data-col', COLUMNS[i].id);
      th.setAttribute('tabindex', '0');
      th.setAttribute('scope', 'col');
      th.title = 'Sort by ' + COLUMNS[i].title;
      if (COLUMNS[i].num) { th.className = 'sl-num'; }
      tr.appendChild(th);
      this.heads.push(th);
    }
    this.renderHead();
  };

  // Only the arrows and aria-sort change, so a focused heading keeps its focus.
  AircraftList.prototype.renderHead = function () {
    for (var i = 0; i < COLUMNS.length; i++) {
      var sorted = COLUMNS[i].id === this.sortBy;
      this.heads[i].textContent = COLUMNS[i].title + (sorted ? (this.descending ? ' \u25bc' : ' \u25b2') : '');
      this.heads[i].setAttribute('aria-sort', sorted ? (this.descending ? 'descending' : 'ascending') : 'none');
    }
  };

  AircraftList.prototype.bind = function () {
    var self = this;
    var $head = $(this.table.tHead);
    $head.on('click', 'th', function () { self.sortOn($(this).attr('data-col')); });
    $head.on('keydown', 'th', function (e) {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); self.sortOn($(this).attr('data-col')); }
    });
    var $body = $(this.body);
    $body.on('click', 'tr', function () { self.pick(String($(this).attr('data-icao')), true); });
    $body.on('mousedown', function (e) { if (e.button === 0) { self.hold(); } });
    $body.on('keydown', function (e) { self.key(e); });
    $body.on('focus', function () { self.focused(); });
    $body.on('blur', function () { self.showCursor(); });
    // The release ends the hold only after its click has been dispatched.
    document.addEventListener('mouseup', function () { if (self.pressed) { setTimeout(function () { self.release(); }, 0); } }, true);
    this.scroller.addEventListener('scroll', function () { self.scrolled(); }, { passive: true });
    var remeasure = function () { self.measured = false; self.schedule(); };
    // The view also changes size without a window resize: the map arriving or given up, the note
    // of a lost server above the list.
    if (window.ResizeObserver) { new ResizeObserver(remeasure).observe(this.scroller); } else { $(window).on('resize', remeasure); }
    if (document.fonts && document.fonts.addEventListener) { document.fonts.addEventListener('loadingdone', remeasure); }
    $('#list-filter').on('input', function () { self.filter = $.trim($(this).val()).toUpperCase(); self.render(); });
  };

  // A press on a row holds updates until its release, so the row under it neither moves nor changes.
  AircraftList.prototype.hold = function () {
    var self = this;
    this.pressed = true;
    clearTimeout(this.holdTimer);
    this.holdTimer = setTimeout(function () { self.release(); }, PRESS_HOLD_MS);
  };

  AircraftList.prototype.release = function () {
    clearTimeout(this.holdTimer);
    if (!this.pressed) { return; }
    this.pressed = false;
    if (this.stale) { this.render(); }
  };

  AircraftList.prototype.pick = function (icao, toggle) {
    var fleet = this.fleet;
    if (!fleet.aircraft[icao]) { return; }
    this.cursor = icao;
    fleet.select(toggle && fleet.selected === icao ? null : icao);
    if (fleet.selected && this.onPick) { this.onPick(fleet.aircraft[icao]); }
  };

  AircraftList.prototype.sortOn = function (id) {
    if (!columnOf(id)) { return; }
    if (this.sortBy === id) { this.descending = !this.descending; } else { this.sortBy = id; this.descending = false; }
    Cookies.set('sl-sort', this.sortBy, { expires: 365 });
    Cookies.set('sl-sort-desc', this.descending ? '1' : '0', { expires: 365 });
    this.renderHead();
    this.render();
  };

  // Whether the list can be seen; while it cannot, updates only mark it stale.
  AircraftList.prototype.setShown = function (shown) {
    this.shownState = shown;
    if (shown) {
      this.measured = false;
      if (this.stale) { this.render(); }
    }
  };

  AircraftList.prototype.matches = function (a) {
    var hay = [a.icao, a.callsign, a.registration, a.icaoTypeCode, a.type, a.squawk, a.modesCountry].join(' ').toUpperCase();
    return hay.indexOf(this.filter) >= 0;
  };

  // The list order from precomputed keys, and the aircraft in it by ICAO address.
  AircraftList.prototype.sort = function (now) {
    var column = columnOf(this.sortBy) || COLUMNS[0];
    var all = this.fleet.visible();
    var entries = [];
    var byIcao = {};
    var i;
    for (i = 0; i < all.length; i++) {
      var a = all[i];
      if (this.filter && !this.matches(a)) { continue; }
      entries.push({ icao: a.icao, key: column.key(a, now) });
      byIcao[a.icao] = a;
    }
    entries.sort(comparator(this.descending ? -1 : 1));
    var order = new Array(entries.length);
    var changed = entries.length !== this.order.length;
    for (i = 0; i < entries.length; i++) {
      order[i] = entries[i].icao;
      if (!changed && order[i] !== this.order[i]) { changed = true; }
    }
    if (changed) {
      this.order = order;
      this.positions = {};
      for (var p = 0; p < order.length; p++) { this.positions[order[p]] = p; }
    }
    this.byIcao = byIcao;
  };

  AircraftList.prototype.render = function () {
    if (!this.shownState || this.pressed) { this.stale = true; return; }
    this.stale = false;
    var now = S.clock.now();
    this.sort(now);
    this.place(now);
    var empty = this.order.length === 0 ? (this.filter ? NO_MATCH_TEXT : EMPTY_TEXT) : '';
    if (empty !== this.emptyText) {
      this.emptyText = empty;
      this.$empty.toggle(!!empty).text(empty);
    }
  };

  // Row height, heading height and view height; read once, and again after a resize.
  AircraftList.prototype.measure = function () {
    var rows = this.body.rows;
    if (!rows.length || !this.scroller.clientHeight) { return; }
    var top = rows[0].getBoundingClientRect().top;
    var bottom = rows[rows.length - 1].getBoundingClientRect().bottom;
    this.rowHeight = (bottom - top) / rows.length;
    this.headHeight = this.table.tHead.getBoundingClientRect().height;
    this.viewHeight = this.scroller.clientHeight;
    this.scrollTop = this.scroller.scrollTop;
    this.measured = true;
  };

  // The slice of the order to keep in the table for the current scroll position.
  AircraftList.prototype.range = function () {
    var n = this.order.length;
    if (!this.rowHeight) { return [0, Math.min(n, 2 * MARGIN_ROWS)]; }
    // A list that just got shorter is scrolled back by the browser only after this update.
    var bottom = Math.max(0, n * this.rowHeight + this.headHeight - this.viewHeight);
    var top = Math.max(0, Math.min(this.scrollTop, bottom) - this.headHeight);
    var first = Math.max(0, Math.floor(top / this.rowHeight) - MARGIN_ROWS);
    var last = Math.min(n, Math.ceil((top + this.viewHeight) / this.rowHeight) + MARGIN_ROWS);
    return [Math.min(first, last), last];
  };

  AircraftList.prototype.place = function (now) {
    if (!this.measured) { this.measure(); }
    var span = this.range();
    this.first = span[0];
    this.last = span[1];
    var wanted = {};
    var i, icao;
    for (i = this.first; i < this.last; i++) { wanted[this.order[i]] = true; }
    for (icao in this.rows) {
      if (this.rows.hasOwnProperty(icao) && !wanted[icao]) {
        var gone = this.rows[icao];
        this.body.removeChild(gone.tr);
        this.spare.push(gone);
        delete this.rows[icao];
      }
    }
    var node = this.body.firstChild;
    var selected = this.fleet.selected;
    for (i = this.first; i < this.last; i++) {
      icao = this.order[i];
      var row = this.rows[icao];
      if (!row) { row = this.rows[icao] = this.spare.pop() || new Row(); }
      if (row.tr === node) { node = node.nextSibling; } else { this.body.insertBefore(row.tr, node); }
      row.show(this.byIcao[icao], this.rowClass(this.byIcao[icao], selected), i, now);
    }
    this.setHeight(this.padTop, this.first * this.rowHeight);
    this.setHeight(this.padBottom, (this.order.length - this.last) * this.rowHeight);
    if (this.rowCount !== this.order.length) {
      this.rowCount = this.order.length;
      this.table.setAttribute('aria-rowcount', String(this.rowCount + 1));
    }
    if (!this.measured) { this.measure(); }
    this.showCursor();
  };

  AircraftList.prototype.setHeight = function (div, px) {
    var value = px > 0 ? px + 'px' : '0';
    if (div.style.height !== value) { div.style.height = value; }
  };

  AircraftList.prototype.rowClass = function (a, selected) {
    return (a.icao === selected ? 'info' : '') + (a.isMlat ? ' sl-row-mlat' : '') + (a.onGround ? ' sl-row-ground' : '') +
      (S.isEmergency(a) ? ' sl-row-emergency' : '') + (a.icao === this.cursor ? ' sl-cursor' : '');
  };

  // Scrolling changes the rows in the table at the next frame, and only when the margin runs short.
  AircraftList.prototype.scrolled = function () {
    this.scrollTop = this.scroller.scrollTop;
    var span = this.range();
    var short = span[0] < this.first || span[1] > this.last ||
      span[0] - this.first > MARGIN_ROWS / 2 || this.last - span[1] > MARGIN_ROWS / 2;
    if (short) { this.schedule(); }
  };

  AircraftList.prototype.schedule = function () {
    var self = this;
    if (this.frame !== null) { return; }
    this.frame = requestAnimationFrame(function () {
      self.frame = null;
      if (!self.shownState || self.pressed) { self.stale = true; return; }
      if (!self.measured) { self.measure(); }
      self.place(S.clock.now());
    });
  };

  /* ---- the keyboard: a cursor row moved by the arrows, Enter selects it ---- */

  // Focus from the keyboard brings the cursor row into view. Focus from a press leaves the view as
  // it is: scrolled to the cursor, the rows would move under the pointer before the release, and the
  // click would land on another aircraft. The click itself moves the cursor.
  AircraftList.prototype.focused = function () {
    if (!this.body.matches(':focus-visible')) { return; }
    if (this.cursor === null || this.positions[this.cursor] === undefined) {
      var selected = this.fleet.selected;
      this.cursor = selected && this.positions[selected] !== undefined ? selected : this.firstInView();
    }
    this.reveal();
  };

  AircraftList.prototype.firstInView = function () {
    if (!this.order.length) { return null; }
    var top = Math.max(0, this.scrollTop);
    var index = this.rowHeight ? Math.min(this.order.length - 1, Math.ceil(top / this.rowHeight)) : 0;
    return this.order[index];
  };

  AircraftList.prototype.key = function (e) {
    var n = this.order.length;
    if (!n) { return; }
    var at = this.cursor !== null && this.positions[this.cursor] !== undefined ? this.positions[this.cursor] : -1;
    var page = Math.max(1, Math.floor((this.viewHeight - this.headHeight) / (this.rowHeight || 1)) - 1);
    var to = null;
    switch (e.key) {
      case 'ArrowDown': to = at + 1; break;
      case 'ArrowUp': to = at < 0 ? 0 : at - 1; break;
      case 'PageDown': to = at + page; break;
      case 'PageUp': to = at - page; break;
      case 'Home': to = 0; break;
      case 'End': to = n - 1; break;
      case 'Enter':
      case ' ':
        e.preventDefault();
        if (at >= 0) { this.pick(this.cursor, false); }
        return;
      default:
        return;
    }
    e.preventDefault();
    this.cursor = this.order[Math.max(0, Math.min(n - 1, to))];
    this.reveal();
  };

  // Scrolls the cursor row into view, below the sticky heading, and marks it.
  AircraftList.prototype.reveal = function () {
    var index = this.cursor === null ? undefined : this.positions[this.cursor];
    if (index !== undefined && this.rowHeight) {
      var y = this.headHeight + index * this.rowHeight;
      var top = this.scroller.scrollTop;
      if (y - this.headHeight < top) {
        this.scroller.scrollTop = y - this.headHeight;
      } else if (y + this.rowHeight > top + this.viewHeight) {
        this.scroller.scrollTop = y + this.rowHeight - this.viewHeight;
      }
      this.scrollTop = this.scroller.scrollTop;
    }
    this.place(S.clock.now());
  };

  AircraftList.prototype.showCursor = function () {
    var row = this.cursor !== null ? this.rows[this.cursor] : null;
    var id = row && document.activeElement === this.body ? row.tr.id : '';
    if (this.body.getAttribute('aria-activedescendant') !== id) {
      if (id) { this.body.setAttribute('aria-activedescendant', id); } else { this.body.removeAttribute('aria-activedescendant'); }
    }
  };

  S.AircraftList = AircraftList;
  S.listColumns = COLUMNS;
})(Skyloom, jQuery);
