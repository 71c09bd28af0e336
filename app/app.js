// A minimal front end: shows that the page is served by the app host and
// that the host answers on its API.
(function () {
  'use strict';
  var status = document.getElementById('status');
  fetch('/api/scan-note')
    .then(function (r) { return r.json(); })
    .then(function () { status.textContent = 'Klar.'; })
    .catch(function (e) { status.textContent = 'Ingen forbindelse: ' + e; });
}());
