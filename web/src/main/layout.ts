// The frame of the workspace page, shared by the main window and detached editor windows.
// Static markup only: everything taken from data is set through textContent.

/** The workspace's markup, rendered into `app` once when the page starts. */
export const workspaceMarkup = `
<header class="topbar">
  <div class="brand">
    <div class="brand-text">
      <strong class="brand-name">Quenfall</strong>
      <span class="tagline">YOUR WRITING WORKSPACE</span>
    </div>
  </div>
  <div class="project-line">
    <span class="status-dot" aria-hidden="true"></span>
    <span id="project-label">Opening project…</span>
  </div>
  <div class="top-actions">
    <button id="create-project" class="quiet" type="button">Create project</button>
    <button id="open-project" class="quiet" type="button">Open project</button>
    <button id="settings" class="quiet" type="button">Settings</button>
    <button id="toggle-ref" class="outline" type="button" aria-expanded="true">References <span class="key-hint">Ctrl ⇧ B</span></button>
  </div>
</header>
<div id="notice" class="notice" hidden></div>
<section id="project-welcome" class="welcome" hidden>
  <div class="welcome-card">
    <h1 id="welcome-title">Welcome to Quenfall</h1>
    <p>Give your next story a place to grow.</p>
    <div class="welcome-actions">
      <button id="welcome-create" class="primary" type="button">Create project</button>
      <button id="welcome-open" class="outline" type="button">Open project</button>
    </div>
    <p class="welcome-note">Choose a folder on your computer for your manuscript, references, and writing history. Add reference folders whenever you need them.</p>
  </div>
</section>
<main id="workspace" class="workspace" hidden>
  <nav class="chapter-nav" aria-label="Manuscript chapters">
    <div class="nav-heading">
      <h2>MANUSCRIPT</h2>
      <button id="new-chapter" class="icon-btn" type="button" title="New chapter" aria-label="New chapter">＋</button>
    </div>
    <div id="chapter-list" class="chapter-list"></div>
  </nav>
  <section class="writing">
    <div class="document-heading">
      <input id="chapter-title" aria-label="Chapter title" placeholder="Untitled chapter" disabled />
      <div class="document-actions">
        <span id="save-state">Ready</span>
      </div>
    </div>
    <div class="toolbar" role="toolbar" aria-label="Text formatting"></div>
    <div class="paper-scroll">
      <div class="paper"><div id="editor"></div></div>
    </div>
    <footer class="writing-footer">
      <span id="word-count">0 words</span>
      <span id="mode-label">Offline · saved on your computer</span>
      <span>Ctrl+S to save</span>
    </footer>
  </section>
  <div id="panel-handle" class="panel-handle" role="separator" aria-orientation="vertical" aria-label="Resize reference panel" tabindex="0"></div>
  <aside id="reference-panel" class="reference-panel" aria-label="Reference library"></aside>
</main>
`;
