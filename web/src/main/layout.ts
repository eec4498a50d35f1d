// The frame of the workspace page, shared by the main window and detached editor windows.
// Static markup only: everything taken from data is set through textContent.

// The application mark: a rounded square with a crescent and a nib stroke.
const BRAND_MARK =
  "data:image/svg+xml," +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512"><rect width="512" height="512" rx="112" fill="#3f6b5a"/><path d="M318 120a150 150 0 1 0 74 262a124 124 0 1 1-74-262z" fill="#f4efe3"/><path d="M210 330l96-150 22 14-96 150-30 18z" fill="#d9b86c"/></svg>',
  );

/** The workspace's markup, rendered into `app` once when the page starts. */
export const workspaceMarkup = `
<header class="topbar">
  <div class="brand">
    <img class="brand-mark" src="${BRAND_MARK}" alt="" aria-hidden="true" width="34" height="34" />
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
    <img class="brand-mark" src="${BRAND_MARK}" alt="" aria-hidden="true" width="64" height="64" />
    <h1 id="welcome-title">Welcome to Quenfall</h1>
    <p>Give your next story a place to grow.</p>
    <div class="welcome-actions">
      <button id="welcome-create" class="primary" type="button">Create project</button>
      <button id="welcome-open" class="outline" type="button">Open project</button>
    </div>
    <p class="welcome-note">Choose a folder on your computer for your manuscript, references, and writing history. Add reference folders whenever you need them.</p>
  </div>
</section>
<dialog id="create-project-dialog" aria-labelledby="create-project-title">
  <form id="create-project-form" method="dialog">
    <h2 id="create-project-title">Create a writing project</h2>
    <p>Name your project, then choose where to keep it. Quenfall will create a new folder there.</p>
    <label for="project-name">Project name</label>
    <input id="project-name" name="project-name" required maxlength="120" placeholder="My novel" autocomplete="off" />
    <p id="create-project-error" class="error-text" role="alert"></p>
    <div class="dialog-actions">
      <button id="create-project-cancel" class="quiet" type="button">Cancel</button>
      <button id="create-project-submit" class="primary" type="submit">Choose location</button>
    </div>
  </form>
</dialog>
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
      <h2 id="reference-document-title" hidden></h2>
      <span id="reference-document-path" hidden></span>
      <input id="chapter-title" aria-label="Chapter title" placeholder="Untitled chapter" disabled />
      <div class="document-actions">
        <span id="save-state" role="status">Ready</span>
        <button id="reload-reference" class="quiet" type="button" hidden>Reload file</button>
        <button id="return-manuscript" class="quiet" type="button" hidden>Return to manuscript</button>
        <button id="history" class="quiet" type="button">History</button>
        <button id="resolve-external" class="outline" type="button" hidden>Resolve change</button>
        <button id="save" class="quiet" type="button">Save</button>
        <button id="print" class="quiet" type="button" title="Print active document (Ctrl+P)" disabled>Print</button>
        <button id="export" class="outline" type="button">Export</button>
      </div>
    </div>
    <div id="toolbar" class="toolbar" role="toolbar" aria-label="Text formatting"></div>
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
<dialog id="export-dialog" aria-labelledby="export-title">
  <h2 id="export-title">Export chapter</h2>
  <p>Save a portable copy of the current chapter.</p>
  <div class="export-choices">
    <button id="export-rtf" class="outline" type="button">Formatted RTF</button>
    <button id="export-html" class="outline" type="button">Formatted HTML</button>
    <button id="export-json" class="outline" type="button">Portable JSON</button>
    <button id="export-text" class="outline" type="button">Plain text</button>
  </div>
  <div class="dialog-actions">
    <button id="export-cancel" class="quiet" type="button">Cancel</button>
  </div>
</dialog>
<dialog id="settings-dialog" aria-labelledby="settings-title">
  <div class="settings-heading">
    <h2 id="settings-title">Settings</h2>
    <button id="settings-close" class="icon-btn" type="button" aria-label="Close settings">×</button>
  </div>
  <p>Make this writing space comfortable for you.</p>
  <section class="settings-appearance">
    <h3>Appearance</h3>
    <div id="theme-choices" class="theme-choices"></div>
  </section>
  <p class="settings-note">Changes apply immediately and are remembered on this computer. Themes change the app appearance, not your manuscript formatting or exported documents.</p>
  <button id="settings-done" class="primary" type="button">Done</button>
</dialog>
`;
