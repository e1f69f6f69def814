// SPDX-License-Identifier: MIT
// The server's one page: plain HTML, CSS and a little JavaScript, nothing fetched from
// elsewhere, laid out for a phone's screen as well as a desktop's.
#include "serve/page.h"

namespace quvira::serve {

namespace {

// The page before and after its settings (a <script> line of JSON).
const char *const kHead = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<title>quvira camera</title>
<style>
:root { color-scheme: light dark; --line: #8884; --accent: #2a6fdb; }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 980px; padding: 12px; font: 16px/1.4 system-ui, sans-serif; }
header { display: flex; flex-wrap: wrap; align-items: baseline; gap: 4px 16px; }
h1 { font-size: 1.3em; margin: 0; }
h2 { font-size: 1.1em; margin: 20px 0 8px; }
#state { color: #888; font-size: 0.9em; }
#banner { display: none; margin: 10px 0; padding: 10px; border-radius: 6px;
          background: #c0392b; color: #fff; }
#live-box { position: relative; background: #000; border-radius: 6px; overflow: hidden;
            aspect-ratio: 4 / 3; }
#live { display: block; width: 100%; height: 100%; object-fit: contain; }
.controls { display: flex; flex-wrap: wrap; gap: 8px; margin: 8px 0; align-items: center; }
a.button, button { font: inherit; padding: 6px 12px; border-radius: 6px; cursor: pointer;
                   border: 1px solid var(--line); background: transparent; color: inherit;
                   text-decoration: none; min-height: 40px; display: inline-flex;
                   align-items: center; }
a.button.primary { background: var(--accent); border-color: var(--accent); color: #fff; }
#grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(120px, 1fr)); gap: 10px;
        padding: 0; margin: 0; list-style: none; }
#grid li button { display: block; width: 100%; padding: 0; border: 1px solid var(--line);
                  overflow: hidden; }
#grid img { display: block; width: 100%; aspect-ratio: 4 / 3; object-fit: cover; }
#grid .caption { font-size: 0.85em; padding: 4px 2px; }
#viewer { max-width: min(96vw, 980px); width: 100%; padding: 12px; border: 1px solid var(--line);
          border-radius: 8px; }
#viewer img { width: 100%; height: auto; display: block; background: #000; }
#viewer input[type=range] { width: 100%; }
#empty { color: #888; }
</style>
</head>
<body>
<header><h1>quvira camera</h1><span id="state">starting…</span></header>
<div id="banner" role="alert"></div>
<h2>Live</h2>
<div id="live-box"><img id="live" alt="the camera's live picture"></div>
<div class="controls">
  <label>Size <select id="size">
    <option>640x480</option><option>320x240</option><option>160x120</option>
  </select></label>
  <a class="button" id="snapshot" href="snapshot.jpg" download="snapshot.jpg">Snapshot (JPEG)</a>
  <a class="button" href="stream.mjpg" target="_blank">Stream URL</a>
</div>
<h2>Stored pictures</h2>
<div class="controls">
  <button id="reload" type="button">Reload</button>
  <button id="erase" type="button" hidden>Erase all…</button>
</div>
<p id="empty" hidden>The camera holds no pictures.</p>
<ul id="grid"></ul>
<dialog id="viewer">
  <p id="viewer-title"></p>
  <img id="viewer-picture" alt="">
  <input id="viewer-frame" type="range" min="1" value="1" hidden>
  <div class="controls" id="viewer-downloads"></div>
  <form method="dialog"><button>Close</button></form>
</dialog>
)html";

const char *const kScript = R"html(<script>
"use strict";
const $ = (id) => document.getElementById(id);
const pad = (n) => String(n).padStart(4, "0");
let liveOn = false;
let lost = false;

function showBanner(text) {
  $("banner").textContent = text;
  $("banner").style.display = text ? "block" : "none";
}

async function getJson(url) {
  const answer = await fetch(url, { cache: "no-store" });
  const text = await answer.text();
  if (!answer.ok) throw new Error(text.trim() || answer.statusText);
  return JSON.parse(text);
}

function startLive() {
  if (lost) return;
  liveOn = true;
  const size = $("size").value;
  $("live").src = "stream.mjpg?size=" + size;
  $("snapshot").href = "snapshot.jpg?size=" + size;
}

async function updateState() {
  try {
    const state = await getJson("api/state");
    $("state").textContent = state.device + " · " + state.mode +
        (state.level === null ? "" : " · level " + state.level) +
        " · " + state.liveClients + " live client" + (state.liveClients === 1 ? "" : "s") +
        " · " + state.framesServed + " frames served";
    if (state.cameraLost && !lost) {
      lost = true;
      $("live").removeAttribute("src");
      showBanner("The camera is lost: " + state.lostWhy + ". Reconnect it and start the server again.");
    }
  } catch (error) {
    $("state").textContent = "the server does not answer";
  }
}

function download(label, url, name, primary) {
  const link = document.createElement("a");
  link.className = primary ? "button primary" : "button";
  link.href = url;
  link.download = name;
  link.textContent = label;
  return link;
}

function openPicture(picture) {
  const n = picture.number;
  const clip = picture.kind === "clip";
  $("viewer-title").textContent = "Picture " + n + " · " + picture.size +
      (clip ? " · clip of " + picture.frames + " frames" : " · still");
  const slider = $("viewer-frame");
  slider.hidden = !clip;
  const downloads = $("viewer-downloads");
  downloads.replaceChildren();
  if (clip) {
    slider.max = String(Math.max(picture.frames, 1));
    slider.value = "1";
    const frame = () => { $("viewer-picture").src = "pictures/" + n + "/frames/" + slider.value + ".jpg"; };
    slider.oninput = frame;
    frame();
    downloads.append(download("AVI (Motion-JPEG)", "pictures/" + n + ".avi?format=jpeg", "pic-" + pad(n) + ".avi", true),
                     download("AVI (uncompressed)", "pictures/" + n + ".avi", "pic-" + pad(n) + ".avi", false));
  } else {
    $("viewer-picture").src = "pictures/" + n + ".png";
    downloads.append(download("PNG", "pictures/" + n + ".png", "pic-" + pad(n) + ".png", true),
                     download("JPEG", "pictures/" + n + ".jpg", "pic-" + pad(n) + ".jpg", false),
                     download("BMP", "pictures/" + n + ".bmp", "pic-" + pad(n) + ".bmp", false));
  }
  $("viewer").showModal();
}

async function loadPictures() {
  let list;
  try {
    list = await getJson("api/pictures");
  } catch (error) {
    showBanner("The stored pictures cannot be listed: " + error.message);
    return;
  }
  const grid = $("grid");
  grid.replaceChildren();
  $("empty").hidden = list.pictures.length > 0;
  const loads = [];
  for (const picture of list.pictures) {
    const item = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    const caption = document.createElement("div");
    caption.className = "caption";
    if (picture.kind === "unreadable") {
      caption.textContent = picture.number + " · cannot be read: " + picture.problem;
      button.disabled = true;
    } else {
      const image = document.createElement("img");
      image.alt = "picture " + picture.number;
      image.src = "pictures/" + picture.number + "/thumb.jpg";
      loads.push(new Promise((done) => { image.onload = done; image.onerror = done; }));
      button.append(image);
      caption.textContent = picture.number + " · " +
          (picture.kind === "clip" ? "clip, " + picture.frames + " frames" : "still " + picture.size);
      button.onclick = () => openPicture(picture);
    }
    button.append(caption);
    item.append(button);
    grid.append(item);
  }
  // The camera reads stored pictures between live frames: the thumbnails first, then the live
  // picture, so that it does not pause for them.
  await Promise.all(loads);
}

async function erase() {
  if (!confirm("Erase every picture the camera holds? This cannot be undone.")) return;
  const answer = await fetch("api/erase", { method: "POST", headers: { "X-Quvira-Erase-Token": settings.eraseToken } });
  const text = await answer.text();
  if (!answer.ok) showBanner("Erasing failed: " + text.trim());
  await loadPictures();
}

$("size").onchange = startLive;
$("reload").onclick = loadPictures;
$("live").onerror = () => { if (liveOn) updateState(); };
if (settings.allowErase) {
  $("erase").hidden = false;
  $("erase").onclick = erase;
}
updateState();
setInterval(updateState, 2000);
loadPictures().then(startLive);
</script>
</body>
</html>
)html";

} // namespace

std::string PageHtml(const std::string &eraseToken, bool allowErase) {
    std::string page = kHead;
    page += "<script>const settings = {\"eraseToken\": \"" + eraseToken +
            "\", \"allowErase\": " + (allowErase ? "true" : "false") + "};</script>\n";
    page += kScript;
    return page;
}

} // namespace quvira::serve
