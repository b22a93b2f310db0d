/* Skyloom: the weather tab: METAR, TAF and NOTAMs of a chosen airport. */
(function (S, $) {
  'use strict';

  var esc = S.esc;

  // Text of an HTML or plain reply; parsed inertly, nothing in it runs.
  function plainText(data) {
    var text = typeof data === 'string' ? data : JSON.stringify(data, null, 2);
    if (!/<[a-z!][\s\S]*>/i.test(text)) { return $.trim(text); }
    var doc = new DOMParser().parseFromString(text, 'text/html');
    $(doc).find('script, style').remove();
    return $.trim((doc.body ? doc.body.textContent : '').replace(/[ \t]+\n/g, '\n').replace(/\n{3,}/g, '\n\n'));
  }

  function notamItems(data) {
    var parsed = null;
    try { parsed = typeof data === 'string' ? JSON.parse(data) : data; } catch (e) { parsed = null; }
    var list = parsed && $.isArray(parsed.notamList) ? parsed.notamList : null;
    if (!list) { return null; }
    return $.map(list, function (n) { return n.icaoMessage || n.traditionalMessage || n.traditionalMessageFrom4thWord || null; });
  }

  function WeatherTab() {
    this.airport = Cookies.get('sl-airport') || '';
    this.recent = (Cookies.get('sl-airports') || '').split(',').filter(function (x) { return /^[A-Z0-9]{4}$/.test(x); });
    $('#weather-airport').val(this.airport);
    this.renderRecent();
  }

  WeatherTab.prototype.renderRecent = function () {
    $('#weather-recent').html($.map(this.recent, function (code) { return '<option value="' + esc(code) + '">'; }).join(''));
  };

  WeatherTab.prototype.choose = function (code) {
    code = $.trim(code).toUpperCase();
    if (!/^[A-Z0-9]{4}$/.test(code)) { S.showAlert('Enter the four-letter ICAO code of an airport, for example EHAM.'); return false; }
    this.airport = code;
    this.recent = [code].concat($.grep(this.recent, function (x) { return x !== code; })).slice(0, 8);
    Cookies.set('sl-airport', code, { expires: 365 });
    Cookies.set('sl-airports', this.recent.join(','), { expires: 365 });
    this.renderRecent();
    $('#notam-text').html('<p class="sl-muted">Press NOTAMs to load them.</p>');
    return true;
  };

  WeatherTab.prototype.fetch = function (kind, $target, $time, render) {
    var code = this.airport;
    $target.addClass('sl-loading');
    return S.rpc.api(kind, code).done(function (reply) {
      render(reply.data);
      $time.text(code + ', ' + new Date().toLocaleTimeString('en-GB'));
    }).fail(function (text) {
      $target.text(text);
      $time.text(code);
    }).always(function () { $target.removeClass('sl-loading'); });
  };

  WeatherTab.prototype.metar = function () {
    var $t = $('#metar-text');
    return this.fetch('metar', $t, $('#metar-time'), function (data) { $t.text(plainText(data) || 'No METAR.'); });
  };

  WeatherTab.prototype.taf = function () {
    var $t = $('#taf-text');
    return this.fetch('taf', $t, $('#taf-time'), function (data) { $t.text(plainText(data) || 'No TAF.'); });
  };

  WeatherTab.prototype.notam = function () {
    var $t = $('#notam-text');
    $t.html('<p class="sl-muted">Loading&hellip;</p>');
    return this.fetch('notam', $t, $('#notam-time'), function (data) {
      var items = notamItems(data);
      if (!items) { $t.html('<pre class="sl-text"></pre>').find('pre').text(plainText(data) || 'No NOTAMs.'); return; }
      $t.html(items.length ? $.map(items, function (n) { return '<pre class="sl-text sl-notam">' + esc(n) + '</pre>'; }).join('') : '<p>No NOTAMs.</p>');
    });
  };

  S.WeatherTab = WeatherTab;
})(Skyloom, jQuery);
