// Operations of higher modules that lower ones must be able to call (the edit cycle draws the
// page again, a save refreshes the status panel, the settings page writes the frame).
// main.js fills every member once at start; nothing else assigns to it.
export const hooks = {
  persist: async () => { throw new Error('persist is not wired'); },
  renderPage: () => {},
  openPage: () => {},
  updateStatusUI: () => {},
  applySettings: () => {},
};
