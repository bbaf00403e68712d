program stringlist;
{ TStringList: the everyday surface. }
var
  sl, other: TStringList;
  i, idx: Integer;
begin
  sl := TStringList.Create;
  try
    sl.Add('pear');
    sl.Add('apple');
    sl.Add('fig');
    sl.Insert(1, 'kiwi');
    WriteLn(sl.Count, ' ', sl[0], ' ', sl.Strings[1], ' ', sl.IndexOf('FIG'), ' ', sl.IndexOf('none'));
    sl.Delete(0);
    WriteLn(sl.CommaText);
    sl[0] := 'lime';
    WriteLn(sl.Text);
    sl.Sort;
    WriteLn(sl.CommaText);
    sl.Clear;
    WriteLn(sl.Count);
    sl.CommaText := 'a,"b c",d';
    WriteLn(sl.Count, ' ', sl[1]);
    sl.Delimiter := ';';
    sl.StrictDelimiter := True;
    sl.DelimitedText := 'x y;z';
    WriteLn(sl.Count, ' ', sl[0]);
    WriteLn(sl.DelimitedText);
    sl.Clear;
    sl.Add('name=Anna');
    sl.Add('city=Umea');
    WriteLn(sl.Names[1], ' ', sl.Values['name'], ' [', sl.Values['none'], ']');
    sl.Values['city'] := 'Lund';
    sl.Values['zip'] := '22100';
    WriteLn(sl.CommaText);
    sl.Clear;
    sl.Sorted := True;
    sl.Duplicates := dupIgnore;
    sl.Add('c');
    sl.Add('a');
    sl.Add('b');
    sl.Add('a');
    WriteLn(sl.CommaText);
    if sl.Find('b', idx) then
      WriteLn('found b at ', idx);
    if not sl.Find('bb', idx) then
      WriteLn('bb would go at ', idx);
    other := TStringList.Create;
    try
      other.Assign(sl);
      other.Sorted := False;
      other.Add('0');
      WriteLn(other.CommaText);
      other.AddStrings(sl);
      WriteLn(other.Count);
      other.BeginUpdate;
      for i := 0 to 2 do
        other.Add(IntToStr(i));
      other.EndUpdate;
      WriteLn(other.Count);
    finally
      other.Free;
    end;
    sl.Sorted := False;
    sl.Text := 'one' + #10 + 'two' + #13#10 + 'three';
    WriteLn(sl.Count, ' ', sl[2]);
  finally
    sl.Free;
  end;
end.
