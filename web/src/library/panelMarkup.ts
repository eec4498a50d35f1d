// The reference panel's static markup, docked in the main window or filling the
// references window. Nothing here comes from data.

function markup(docked: boolean): string {
  const popout = docked
    ? `<button id="reference-popout" class="quiet" type="button" title="Open references in a separate window" aria-label="Pop out references">↗</button>`
    : `<button id="reference-popout" class="quiet" type="button" title="Return to editor" aria-label="Dock references">Dock</button>`;
  return `
<div class="reference-heading">
  <h2>Reference library</h2>
  <div class="reference-actions">
    ${popout}
    <button id="refresh" class="icon-btn" type="button" title="Refresh library" aria-label="Refresh library">↻</button>
  </div>
</div>
<div class="ref-controls">
  <input id="ref-search" type="search" placeholder="Find a reference or tag…" aria-label="Search references" autocomplete="off" />
  <div id="ref-tabs" class="ref-tabs" role="tablist" aria-label="Library view"></div>
</div>
<dialog id="reference-manage-dialog" aria-labelledby="reference-manage-title">
  <form id="reference-manage-form" method="dialog">
    <h2 id="reference-manage-title"></h2>
    <p id="reference-manage-location"></p>
    <label>Name <input id="reference-name" name="reference-name" required maxlength="120" autocomplete="off" /></label>
    <p id="reference-manage-hint"></p>
    <p id="reference-manage-error" class="error-text" role="alert"></p>
    <div class="dialog-actions">
      <button id="reference-manage-cancel" class="quiet" type="button">Cancel</button>
      <button id="reference-manage-submit" class="primary" type="submit">Create</button>
    </div>
  </form>
</dialog>
<dialog id="reference-delete-dialog" aria-labelledby="reference-delete-title">
  <h2 id="reference-delete-title">Delete reference file?</h2>
  <p id="reference-delete-description"></p>
  <p id="reference-delete-error" class="error-text" role="alert"></p>
  <div class="dialog-actions">
    <button id="reference-delete-cancel" class="quiet" type="button">Cancel</button>
    <button id="reference-delete-confirm" class="primary" type="button">Delete file</button>
  </div>
</dialog>
<div id="reference-context-menu" class="reference-context-menu" role="menu" aria-label="Reference actions" hidden></div>
<div id="reference-list" class="reference-list"></div>
<div class="preview-header">
  <h3 id="preview-title">Select a reference</h3>
  <div class="preview-actions">
    <button id="edit-reference" class="outline" type="button" title="Edit this reference in the main editor" hidden>Edit</button>
  </div>
</div>
<div id="preview" class="preview" tabindex="-1">
  <div class="preview-empty">
    <span class="book-symbol" aria-hidden="true">▱</span>
    <h3>Keep your world close.</h3>
    <p>Choose a reference above. Your manuscript stays open while you read.</p>
  </div>
</div>`;
}

/** The panel's contents for the main window's docked `reference-panel`. */
export const dockedPanelMarkup = markup(true);
/** The panel's contents for the references window. */
export const windowPanelMarkup = markup(false);
