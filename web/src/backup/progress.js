// The progress bar of a long task (a restore): fixed at the top of the window, over everything,
// with its text; a task without a known share shows a moving bar.
const ID = 'taskProgress';

/** Shows the bar with `label`; update(fraction, text) moves it, done() removes it. */
export function showProgress(label) {
  document.getElementById(ID)?.remove();
  const box = document.createElement('div');
  box.id = ID;
  box.className = 'task-progress';
  box.setAttribute('role', 'status');
  box.innerHTML = '<div class="task-progress-text"></div><progress max="100"></progress>';
  const text = box.querySelector('.task-progress-text');
  const bar = box.querySelector('progress');
  text.textContent = label;
  bar.removeAttribute('value');
  document.body.appendChild(box);
  return {
    update(fraction, note = label) {
      if (Number.isFinite(fraction)) bar.value = Math.max(0, Math.min(1, fraction)) * 100;
      else bar.removeAttribute('value');
      text.textContent = note;
    },
    done() {
      box.remove();
    },
  };
}
